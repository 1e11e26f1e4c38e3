// Registration of the machine in the catalog.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// How the registration went: the record "Registro no catálogo" of the report.
struct registrationOutcome {
  bool passed = false;
  // "grupo: <group>" or "sem grupo" when passed; "erro na API" when the book
  // could not be read or the device record was refused; "address book não
  // salvo" when the device record went through but the book was not saved.
  std::string detail;
};

// Adds the machine to the address book when it is not there yet and sends its
// device record. Every book write is checked by reading the book again: it
// holds only when the new entry and every entry of the first read are there
// (by ID). When a write did not hold and entries went missing, the book as
// first read is put back once, and that write is read back too.
registrationOutcome registerWithGroup(const std::string& token, const std::string& rdID,
                                      const std::string& customAlias, const std::string& groupName,
                                      const std::string& deviceRole, const std::string& machinePass,
                                      const std::string& installerUser);

// What a book read back after a write shows, judged by ID (as sets: order and
// repeats do not count). newId empty: a write that adds no entry.
struct readBack {
  bool entriesLost = false;      // an ID of before is not in now
  bool newEntryMissing = false;  // newId is not in now
  bool held() const { return !entriesLost && !newEntryMissing; }
};
readBack judgeReadBack(std::vector<std::string> before, std::vector<std::string> now, std::string_view newId);

// The local name stored with a new address-book entry: USER, or "root".
std::string localUserName();
// The machine's host name, empty when it cannot be read.
std::string machineHostName();
