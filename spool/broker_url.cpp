// parseBrokerUrl: scheme, percent-decoded user, password and vhost, port
// defaults, and the password file; validFrontendId.
#include "spool/broker_url.h"

#include <cctype>
#include <charconv>
#include <fstream>

#include "spool/spool_error.h"

namespace talvo::spool {
namespace {

std::string percentDecoded(std::string_view text, const char* what) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    int value = 0;
    if (i + 2 >= text.size()) throw SpoolError(std::string("a broken %-escape in the broker URL's ") + what);
    auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    if (error != std::errc() || end != text.data() + i + 3)
      throw SpoolError(std::string("a broken %-escape in the broker URL's ") + what);
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

}  // namespace

bool validFrontendId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

BrokerUrl parseBrokerUrl(std::string_view url, const char* passwordFile) {
  BrokerUrl out;
  if (url.starts_with("amqps://")) {
    out.tls = true;
    out.port = 5671;
    url.remove_prefix(8);
  } else if (url.starts_with("amqp://")) {
    url.remove_prefix(7);
  } else {
    throw SpoolError("the broker URL must begin with amqp:// or amqps://");
  }
  auto slash = url.find('/');
  std::string_view authority = url.substr(0, slash);
  if (slash != std::string_view::npos) {
    std::string_view vhost = url.substr(slash + 1);
    if (!vhost.empty()) out.vhost = percentDecoded(vhost, "vhost");
  }
  bool hasPassword = false;
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    auto colon = userInfo.find(':');
    out.user = percentDecoded(userInfo.substr(0, colon), "user");
    if (colon != std::string_view::npos) {
      out.password = percentDecoded(userInfo.substr(colon + 1), "password");
      hasPassword = true;
    }
  }
  if (out.user.empty()) throw SpoolError("the broker URL names no user");
  std::string_view host = authority;
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    std::string_view port = authority.substr(colon + 1);
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), out.port);
    if (error != std::errc() || end != port.data() + port.size() || out.port < 1 || out.port > 65535)
      throw SpoolError("the broker URL's port is not a number from 1 to 65535");
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) throw SpoolError("the broker URL names no host");
  out.host = std::string(host);
  if (!hasPassword) {
    if (!passwordFile || !*passwordFile)
      throw SpoolError("the broker URL holds no password and TALVO_BROKER_PASSWORD_FILE names no file");
    std::ifstream in(passwordFile, std::ios::binary);
    if (!in) throw SpoolError(std::string("cannot read the broker password file ") + passwordFile);
    std::getline(in, out.password);
    if (!out.password.empty() && out.password.back() == '\r') out.password.pop_back();
    if (out.password.empty()) throw SpoolError(std::string("the broker password file ") + passwordFile + " is empty");
  }
  return out;
}

}  // namespace talvo::spool
