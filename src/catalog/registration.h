// Registration of the machine in the catalog.
#pragma once

#include <string>

// Adds the machine to the address book when it is not there yet and sends its
// device record; true when the catalog accepted the device record.
bool registerWithGroup(const std::string& token, const std::string& rdID, const std::string& customAlias,
                       const std::string& groupName, const std::string& deviceRole, const std::string& machinePass,
                       const std::string& installerUser);

// The local name stored with a new address-book entry: USER, or "root".
std::string localUserName();
// The machine's host name, empty when it cannot be read.
std::string machineHostName();
