/*
 * Gives OpenSSL and libcurl allocation hooks that release and grow blocks through wipingFree and
 * wipingRealloc. New blocks must come from the malloc family, since those two ask malloc for a
 * block's usable size and pass it to free.
 */
#include "process/library_memory.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstdlib>

#include "process/secure_memory.h"

namespace {

// The unnamed arguments are the caller's source file and line.
void* cryptoAllocate(std::size_t size, const char*, int) { return std::malloc(size); }
void* cryptoReallocate(void* block, std::size_t size, const char*, int) { return wipingRealloc(block, size); }
void cryptoFree(void* block, const char*, int) { wipingFree(block); }

void* curlAllocate(std::size_t size) { return std::malloc(size); }
void* curlCallocate(std::size_t count, std::size_t size) { return std::calloc(count, size); }

}  // namespace

bool useWipingCryptoMemory() { return CRYPTO_set_mem_functions(cryptoAllocate, cryptoReallocate, cryptoFree) == 1; }

bool initCurlWithWipingMemory() {
  return curl_global_init_mem(CURL_GLOBAL_DEFAULT, curlAllocate, wipingFree, wipingRealloc, wipingStrdup,
                              curlCallocate) == CURLE_OK;
}
