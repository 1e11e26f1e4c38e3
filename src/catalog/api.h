// Requests to the catalog server below apiBase.
#pragma once

#include <string>
#include <vector>

#include "catalog/group.h"
#include "catalog/sign_in_reply.h"
#include "catalog/transport.h"

struct postOutcome {
  long status = 0;
  std::string error;
};

struct groupsOutcome {
  std::vector<group> groups;
  std::string error;
};

// totpCode empty: the code is left out of the request.
loginOutcome apiLogin(const std::string& username, const std::string& password, const std::string& totpCode);
// The code for a request of the authenticator or e-mail dialect (asked.code),
// sent as the desktop client sends it: with the request's secret, the user
// name and "type" "email_code", the code as "verificationCode" and, for an
// authenticator, as "tfaCode" too; never with the password.
loginOutcome apiSendCode(const std::string& username, const loginOutcome& asked, const std::string& code);
// The reply as it came: status 0 when none arrived; a transport error may
// come with part of the body.
httpReply apiGet(const std::string& token, const std::string& path);
// payloadJson: the JSON text of the body, taken over and sent from its own
// buffer (an address book may be hundreds of megabytes), then wiped.
postOutcome apiPost(const std::string& token, const std::string& path, std::string payloadJson);
groupsOutcome fetchGroups(const std::string& token);
