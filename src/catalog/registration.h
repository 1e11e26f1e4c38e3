// Registration of the machine in the catalog.
#pragma once

#include <string>

// How the registration went: the record "Registro no catálogo" of the report.
struct registrationOutcome {
  bool passed = false;
  // "grupo: <group>" or "sem grupo" when passed; "erro na API" when the book
  // could not be read or the device record was refused; "address book não
  // salvo" when the device record went through but the book was not saved.
  std::string detail;
};

// Adds the machine to the address book when it is not there yet and sends its
// device record. A refused book write is checked by reading the book again,
// and the book as first read is put back once when entries went missing.
registrationOutcome registerWithGroup(const std::string& token, const std::string& rdID,
                                      const std::string& customAlias, const std::string& groupName,
                                      const std::string& deviceRole, const std::string& machinePass,
                                      const std::string& installerUser);

// The local name stored with a new address-book entry: USER, or "root".
std::string localUserName();
// The machine's host name, empty when it cannot be read.
std::string machineHostName();
