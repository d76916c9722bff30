// The broker's URL and connection settings, and which front-end ids can
// name queues.
#pragma once

// Where the broker is and who this host is there: the URL of the broker's
// AMQP listener, with the password kept out of the process list when a file
// holds it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace talvo::spool {

struct BrokerUrl {
  bool tls = false;  // amqps://: the broker's certificate and host name are verified
  std::string user;
  std::string password;
  std::string host;
  int port = 5672;
  std::string vhost = "/";
};

// Reads "amqp://USER:PASSWORD@HOST:PORT/VHOST" or "amqps://...", with USER,
// PASSWORD and VHOST percent-decoded ("%2F" for "/"); the port defaults to
// 5672 (5671 for amqps), the vhost to "/". A password left out of the URL is
// read from the file `passwordFile` names (its first line), when one is
// named. Throws SpoolError naming what is wrong; the message never holds the
// password.
BrokerUrl parseBrokerUrl(std::string_view url, const char* passwordFile);

// The connection settings shared by the front-end and the worker.
struct BrokerSettings {
  BrokerUrl url;
  std::optional<std::filesystem::path> ca;  // the authorities to verify an amqps broker with, else the system's
  std::string frontend;                     // where results go back: this front-end's id
};

// Whether a front-end id can name routing keys and queues: 1 to 64 of
// letters, digits, "-", "_" and ".".
bool validFrontendId(std::string_view id);

}  // namespace talvo::spool
