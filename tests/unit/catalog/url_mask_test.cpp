#include "catalog/url_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(urlMaskTest, UserInformationOfEveryUrlIsMasked) {
  struct maskCase {
    std::string text;
    std::string shown;
  } cases[] = {
      // libcurl's texts that quote the proxy setting as given.
      {"Unsupported proxy scheme for 'ftp://user:s3cret@127.0.0.1:3128'",
       "Unsupported proxy scheme for 'ftp://user:***@127.0.0.1:3128'"},
      {"Unsupported proxy syntax in 'http://user:pa ss@proxy:3128'",
       "Unsupported proxy syntax in 'http://user:***@proxy:3128'"},
      {"Unsupported proxy syntax in 'user:s3cret@proxy:99999'", "Unsupported proxy syntax in 'user:***@proxy:99999'"},
      {"Unsupported proxy 'https://u:p@proxy', libcurl is built without the HTTPS-proxy support.",
       "Unsupported proxy 'https://u:***@proxy', libcurl is built without the HTTPS-proxy support."},
      // A password holding "@" or "/" (not percent-encoded) is masked whole.
      {"proxy http://user:p@ss/w@proxy:3128 refused", "proxy http://user:***@proxy:3128 refused"},
      // A user name alone may be a key: masked as well.
      {"via socks5h://apikey@proxy:1080", "via socks5h://***@proxy:1080"},
      {"via http://:s3cret@proxy", "via http://:***@proxy"},
      {"a http://a:b@x and \"https://c:d@y/path\"", "a http://a:***@x and \"https://c:***@y/path\""},
      // An apostrophe inside a word opens no quoted part.
      {"Couldn't use 'http://user:pa ss@proxy'", "Couldn't use 'http://user:***@proxy'"},
      // Nothing to mask.
      {"Failed to connect to localhost port 47443 after 0 ms: Connection refused",
       "Failed to connect to localhost port 47443 after 0 ms: Connection refused"},
      {"Could not resolve proxy: proxy.invalid", "Could not resolve proxy: proxy.invalid"},
      {"", ""},
      {"'", "'"},
  };
  for (const maskCase& c : cases) EXPECT_EQ(maskUrlUserInfo(c.text), c.shown) << c.text;
}

}  // namespace
