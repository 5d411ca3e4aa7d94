#include "localdb/local_database.h"
