/*
 * Points httpsSend at the real transport until another function is assigned.
 */
#include "catalog/transport.h"

httpReply (*httpsSend)(const httpRequest& request) = httpsSendReal;
