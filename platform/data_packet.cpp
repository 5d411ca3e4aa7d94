#include "platform/data_packet.h"
