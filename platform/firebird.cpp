#include "platform/firebird.h"
