/*
 * Defines the deployment constants from build macros, which must expand to string literals to be
 * joined.
 */
#include "settings/deployment.h"

#include "settings/deployment_values.h"

const std::string_view serverHost = ZAV_SERVER_HOST_VALUE;
const std::string_view apiBase = "https://" ZAV_SERVER_HOST_VALUE;
const std::string_view serverKey = ZAV_SERVER_KEY_VALUE;
