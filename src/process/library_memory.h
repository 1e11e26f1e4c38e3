// libcurl and OpenSSL allocate through functions that wipe what they free:
// TLS records, request and reply buffers and header lines held the token and
// the passwords in plain text.
#pragma once

// OpenSSL's allocator. Must run before OpenSSL allocates anything (first thing
// in main); false when it is too late.
bool useWipingCryptoMemory();

// curl_global_init with the wiping allocator; true when libcurl is ready.
bool initCurlWithWipingMemory();
