// BrokerLink over librabbitmq: login, declarations, publisher confirms,
// consumption with heartbeats, the channel reopened when the broker closes it.
#include "spool/broker_link.h"

#include <amqp_ssl_socket.h>
#include <amqp_tcp_socket.h>
#include <poll.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>

#include <cstring>
#include <regex>

namespace talvo::spool {
namespace {

// Every method here runs on this one channel. A refused method closes the channel but leaves the
// connection up, so reopenChannel can open the same number again without a new login.
constexpr amqp_channel_t kChannel = 1;
// Heartbeats while idle; the worker keeps them going while a check runs.
constexpr int kHeartbeatSeconds = 30;
// The longest a wait on the socket goes without the library's turn, which
// sends the heartbeats that are due.
constexpr std::chrono::milliseconds kHeartbeatTick{1000};

// Borrows the string's memory instead of copying it, so the string must outlive the library call
// that reads it. The const_cast only fits the library's field type.
amqp_bytes_t bytesOf(const std::string& text) { return amqp_bytes_t{text.size(), const_cast<char*>(text.data())}; }
// Copies the bytes out, since what the library decodes lies in buffers that it reuses or that go
// with the envelope.
std::string textOf(amqp_bytes_t bytes) { return std::string(static_cast<const char*>(bytes.bytes), bytes.len); }

// Splits whole seconds from the rest, which becomes microseconds: 1500 ms gives 1 s and 500000 us.
timeval timevalOf(std::chrono::milliseconds wait) {
  return timeval{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
}

// Gives the text for an error message. The method id tells which close struct the decoded pointer
// refers to, so it must be tested before each cast.
std::string replyText(const amqp_rpc_reply_t& reply) {
  switch (reply.reply_type) {
    case AMQP_RESPONSE_NORMAL:
      return "";
    case AMQP_RESPONSE_NONE:
      return "no reply";
    case AMQP_RESPONSE_LIBRARY_EXCEPTION:
      return amqp_error_string2(reply.library_error);
    case AMQP_RESPONSE_SERVER_EXCEPTION:
      if (reply.reply.id == AMQP_CONNECTION_CLOSE_METHOD) {
        const auto* close = static_cast<amqp_connection_close_t*>(reply.reply.decoded);
        return textOf(close->reply_text);
      }
      if (reply.reply.id == AMQP_CHANNEL_CLOSE_METHOD) {
        const auto* close = static_cast<amqp_channel_close_t*>(reply.reply.decoded);
        return textOf(close->reply_text);
      }
      return "the broker refused";
  }
  return "unknown reply";
}

// The kind tells the library which member of the value union to send, so the two must be set
// together. The key is borrowed, and the callers here pass literals.
amqp_table_entry_t longEntry(const char* key, std::int64_t value) {
  amqp_table_entry_t entry{};
  entry.key = amqp_cstring_bytes(key);
  entry.value.kind = AMQP_FIELD_KIND_I64;
  entry.value.value.i64 = value;
  return entry;
}

amqp_table_entry_t textEntry(const char* key, const char* value) {
  amqp_table_entry_t entry{};
  entry.key = amqp_cstring_bytes(key);
  entry.value.kind = AMQP_FIELD_KIND_UTF8;
  entry.value.value.bytes = amqp_cstring_bytes(value);
  return entry;
}

// The sender chooses an integer's width, so every integer kind is accepted. A field of another
// kind gives nothing, which next turns into 0 deliveries.
std::optional<std::int64_t> integerOf(const amqp_field_value_t& value) {
  switch (value.kind) {
    case AMQP_FIELD_KIND_I8:
      return value.value.i8;
    case AMQP_FIELD_KIND_U8:
      return value.value.u8;
    case AMQP_FIELD_KIND_I16:
      return value.value.i16;
    case AMQP_FIELD_KIND_U16:
      return value.value.u16;
    case AMQP_FIELD_KIND_I32:
      return value.value.i32;
    case AMQP_FIELD_KIND_U32:
      return value.value.u32;
    case AMQP_FIELD_KIND_I64:
      return value.value.i64;
    case AMQP_FIELD_KIND_U64:
      return static_cast<std::int64_t>(value.value.u64);
    default:
      return std::nullopt;
  }
}

// Sends a method whose reply is not waited for (nowait): the broker answers
// a refusal by closing the channel, which the next method that does wait for
// its reply reports. The broker takes a channel's methods in order.
void sendNoWait(amqp_connection_state_t connection, amqp_method_number_t id, void* method, const std::string& what) {
  // An OK status means only that the method was written to the socket, not that the broker
  // accepted it.
  int status = amqp_send_method(connection, kChannel, id, method);
  if (status != AMQP_STATUS_OK) throw BrokerError(what + ": " + amqp_error_string2(status));
}

// Builds a declaration for sendNoWait. The queue's name and the argument table are borrowed, so
// both must live until the method is sent. Fields not set stay zero: the queue is neither
// exclusive nor deleted automatically.
amqp_queue_declare_t queueDeclare(const std::string& queue, bool passive, amqp_table_t arguments) {
  amqp_queue_declare_t declare{};
  declare.queue = bytesOf(queue);
  declare.passive = passive;
  declare.durable = 1;
  declare.nowait = 1;
  declare.arguments = arguments;
  return declare;
}

}  // namespace

// The declaring and the consuming side both build the name here, so they cannot drift apart: a
// front-end "a1" reads "talvo.results.a1" and "talvo.dead.a1".
std::string resultsQueue(const std::string& frontend) { return "talvo.results." + frontend; }
std::string deadQueue(const std::string& frontend) { return "talvo.dead." + frontend; }

// The first header of that name wins. A missing header and an empty one both give "", so a caller
// cannot tell them apart.
std::string BrokerMessage::header(const std::string& name) const {
  for (const auto& [key, value] : headers)
    if (key == name) return value;
  return "";
}

// Returns with a login done and the channel open or, with Settle::Later, its opening sent. Any
// failure throws, so no half-open link reaches the caller.
BrokerLink::BrokerLink(const BrokerSettings& settings, Settle channel) {
  connection_ = amqp_new_connection();
  if (!connection_) throw BrokerError("cannot make a broker connection");
  try {
    open(settings, channel);
  } catch (...) {
    // No destructor runs for a link that never opened: its connection goes here.
    amqp_destroy_connection(connection_);
    connection_ = nullptr;
    throw;
  }
}

// The order is fixed: the socket is made and configured, then connected, then the login is done,
// and only then can a channel be opened.
void BrokerLink::open(const BrokerSettings& settings, Settle channel) {
  const auto& url = settings.url;
  // The connection owns the socket made for it, so amqp_destroy_connection frees it too and no
  // path here does so itself.
  amqp_socket_t* socket = nullptr;
  if (url.tls) {
    socket = amqp_ssl_socket_new(connection_);
    if (!socket) throw BrokerError("cannot make a TLS socket");
    // Both checks are set before the socket opens, because the TLS handshake takes place during
    // that call: one is for the certificate's chain, the other for the host's name in it.
    amqp_ssl_socket_set_verify_peer(socket, 1);
    amqp_ssl_socket_set_verify_hostname(socket, 1);
    const char* ca = settings.ca ? settings.ca->c_str() : "/etc/ssl/certs/ca-certificates.crt";
    if (amqp_ssl_socket_set_cacert(socket, ca) != AMQP_STATUS_OK)
      throw BrokerError(std::string("cannot read the certificate authorities in ") + ca);
  } else {
    socket = amqp_tcp_socket_new(connection_);
    if (!socket) throw BrokerError("cannot make a socket");
  }
  // Limits the connection attempt to 10 seconds, so an unreachable host fails with an error
  // instead of holding the caller for the system's own timeout.
  timeval connectWait{10, 0};
  int status = amqp_socket_open_noblock(socket, url.host.c_str(), url.port, &connectWait);
  std::string where = url.host + ":" + std::to_string(url.port);
  if (status != AMQP_STATUS_OK)
    throw BrokerError("cannot reach the broker at " + where + ": " + amqp_error_string2(status));
  // The 0 asks for no channel limit of our own, and 1 << 20 offers frames of up to 1048576 bytes.
  // A larger message body is split over several frames by the library.
  amqp_rpc_reply_t login = amqp_login(connection_, url.vhost.c_str(), 0, 1 << 20, kHeartbeatSeconds,
                                      AMQP_SASL_METHOD_PLAIN, url.user.c_str(), url.password.c_str());
  if (login.reply_type != AMQP_RESPONSE_NORMAL)
    throw BrokerError("the broker at " + where + " refused " + url.user + " on vhost " + url.vhost + ": " +
                      replyText(login));
  if (channel == Settle::Later) {
    // Its reply is read and dropped with the next frames that come.
    amqp_channel_open_t open{};
    sendNoWait(connection_, AMQP_CHANNEL_OPEN_METHOD, &open, "cannot open a channel");
    return;
  }
  // Settled at once: a refusal is thrown from the constructor instead of appearing at a later
  // method.
  amqp_channel_open(connection_, kChannel);
  check(amqp_get_rpc_reply(connection_), "cannot open a channel");
}

BrokerLink::~BrokerLink() {
  if (!connection_) return;
  // A link that dropped already cannot be closed politely; either way the
  // broker hands back what this link had not acknowledged.
  amqp_connection_close(connection_, AMQP_REPLY_SUCCESS);
  amqp_destroy_connection(connection_);
}

// Meant to be used directly after a waiting library call, since amqp_get_rpc_reply tells only of
// the latest one on the connection.
void BrokerLink::check(amqp_rpc_reply_t reply, const std::string& what) {
  if (reply.reply_type == AMQP_RESPONSE_NORMAL) return;
  throw BrokerError(what + ": " + replyText(reply));
}

// Gives a link whose channel was closed a fresh one on the same connection. Confirm mode belongs
// to a channel and is lost with it, so it is asked for again if it was on.
void BrokerLink::reopenChannel() {
  amqp_channel_open(connection_, kChannel);
  check(amqp_get_rpc_reply(connection_), "cannot open a channel again");
  if (confirms_) {
    amqp_confirm_select(connection_, kChannel);
    check(amqp_get_rpc_reply(connection_), "cannot ask for confirms");
  }
  // The broker numbers confirmed messages from 1 on each channel. With the old count kept, the
  // first ack, for tag 1, would look like one for an earlier message and publish would go on
  // waiting.
  published_ = 0;
}

// Makes what all front-ends share, waiting for each reply so that an error names the step that
// failed. Declaring something again with equal arguments changes nothing, but with other arguments
// the broker refuses and closes the channel. A changed argument below therefore fails against a
// queue that already exists.
void BrokerLink::declareShared() {
  for (const char* exchange : {kChecksExchange, kResultsExchange, kDeadExchange}) {
    amqp_exchange_declare(connection_, kChannel, amqp_cstring_bytes(exchange), amqp_cstring_bytes("topic"), 0, 1, 0, 0,
                          amqp_empty_table);
    check(amqp_get_rpc_reply(connection_), std::string("cannot declare the exchange ") + exchange);
  }
  // Quorum: a job outlives a broker restart and is handed out again when its
  // worker goes; after the limit it is dead-lettered, at least once, which
  // needs publishers refused rather than old jobs dropped when it is full.
  amqp_table_entry_t entries[] = {
      textEntry("x-queue-type", "quorum"),
      longEntry("x-delivery-limit", kDeliveryLimit),
      textEntry("x-dead-letter-exchange", kDeadExchange),
      textEntry("x-dead-letter-strategy", "at-least-once"),
      textEntry("x-overflow", "reject-publish"),
      longEntry("x-max-length-bytes", std::int64_t{4} << 30),
  };
  // Points into the entries array, which must stay in scope until the declaration is sent. The
  // size limit among them, 4 << 30, is 4294967296 bytes.
  amqp_table_t arguments{static_cast<int>(std::size(entries)), entries};
  amqp_queue_declare(connection_, kChannel, amqp_cstring_bytes(kChecksQueue), 0, 1, 0, 0, arguments);
  check(amqp_get_rpc_reply(connection_), "cannot declare the job queue");
  // "#" matches every routing key, so the jobs of all front-ends share one queue. The key is the
  // front-end's name, and since no dead-letter key is set, a job given up keeps it and reaches
  // that front-end's own dead queue.
  amqp_queue_bind(connection_, kChannel, amqp_cstring_bytes(kChecksQueue), amqp_cstring_bytes(kChecksExchange),
                  amqp_cstring_bytes("#"), amqp_empty_table);
  check(amqp_get_rpc_reply(connection_), "cannot bind the job queue");
}

// Needs the results and dead-letter exchanges to exist already, as it binds to them without
// declaring them. With Settle::Later it returns before the broker has answered, and a refusal
// shows up at a later method as a closed channel.
void BrokerLink::declareFrontend(const std::string& frontend, Settle settle) {
  // In one round trip: every method but the last without waiting; the last
  // one's reply (or the channel's close) says for all.
  amqp_table_entry_t entries[] = {textEntry("x-queue-type", "quorum")};
  amqp_table_t arguments{1, entries};
  std::string results = resultsQueue(frontend), dead = deadQueue(frontend);
  std::string what = "cannot declare the queues " + results + " and " + dead;
  for (const auto* queue : {&results, &dead}) {
    auto declare = queueDeclare(*queue, false, arguments);
    sendNoWait(connection_, AMQP_QUEUE_DECLARE_METHOD, &declare, what);
  }
  amqp_queue_bind_t bind{};
  bind.queue = bytesOf(results);
  bind.exchange = amqp_cstring_bytes(kResultsExchange);
  bind.routing_key = bytesOf(frontend);
  bind.nowait = 1;
  bind.arguments = amqp_empty_table;
  sendNoWait(connection_, AMQP_QUEUE_BIND_METHOD, &bind, what);
  // The same bind is sent again with only queue and exchange replaced; the routing key and nowait
  // stay as set for the results queue.
  if (settle == Settle::Later) {
    bind.queue = bytesOf(dead);
    bind.exchange = amqp_cstring_bytes(kDeadExchange);
    sendNoWait(connection_, AMQP_QUEUE_BIND_METHOD, &bind, what);
    return;
  }
  amqp_queue_bind(connection_, kChannel, bytesOf(dead), amqp_cstring_bytes(kDeadExchange), bytesOf(frontend),
                  amqp_empty_table);
  check(amqp_get_rpc_reply(connection_), what);
}

// Called before the first publish. Since the broker takes the channel's methods in order, confirm
// mode is on when the first message arrives even if no reply was awaited, and that message gets
// tag 1.
void BrokerLink::enableConfirms(Settle settle) {
  if (settle == Settle::Later) {
    amqp_confirm_select_t select{};
    select.nowait = 1;
    sendNoWait(connection_, AMQP_CONFIRM_SELECT_METHOD, &select, "cannot ask for confirms");
  } else {
    amqp_confirm_select(connection_, kChannel);
    check(amqp_get_rpc_reply(connection_), "cannot ask for confirms");
  }
  // From here on publish counts its messages and waits for their confirms, and reopenChannel knows
  // to restore the mode.
  confirms_ = true;
}

// Never returns: it throws MessageTooLarge with the limit read from the broker's text, or else a
// BrokerError. Callers rely on this and have no path after it.
void BrokerLink::channelClosed(const amqp_frame_t& frame) {
  const auto* close = static_cast<amqp_channel_close_t*>(frame.payload.method.decoded);
  std::string text = textOf(close->reply_text);
  amqp_channel_close_ok_t ok{};
  // The close must be answered before the same channel number can be opened again, as
  // reopenChannel does below.
  amqp_send_method(connection_, kChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
  // "message size 2000000 is larger than configured max size 1048576"
  static const std::regex tooLarge("larger than configured max size (\\d+)");
  std::smatch match;
  // The text in the example above gives a limit of 1048576. The channel is reopened before the
  // throw because only this message is at fault: the front-end files that upload as too large and
  // sends the next one over the same link.
  if (std::regex_search(text, match, tooLarge)) {
    reopenChannel();
    throw MessageTooLarge(text, std::stoull(match[1].str()));
  }
  if (close->reply_code == AMQP_NOT_FOUND) text += " (has a worker declared the exchanges and the job queue yet?)";
  throw BrokerError("the broker closed the channel: " + text);
}

// Sends one message and, in confirm mode, waits for its outcome. True means a queue took it, false
// means the broker refused it or had no queue for it, so it may be tried again on this link. A
// dropped link or closed channel throws.
bool BrokerLink::publish(const std::string& exchange, const std::string& routingKey, const BrokerMessage& message) {
  // Keys and values are borrowed from the message, which outlives the call. The table takes this
  // vector's data pointer only after the last push_back, as growing it could move the entries.
  std::vector<amqp_table_entry_t> entries;
  for (const auto& [key, value] : message.headers) {
    amqp_table_entry_t entry{};
    entry.key = bytesOf(key);
    entry.value.kind = AMQP_FIELD_KIND_BYTES;
    entry.value.value.bytes = bytesOf(value);
    entries.push_back(entry);
  }
  amqp_basic_properties_t properties{};
  // The library sends only the properties whose flag is set, so a new property needs its flag here
  // as well as its value.
  properties._flags = AMQP_BASIC_DELIVERY_MODE_FLAG | AMQP_BASIC_MESSAGE_ID_FLAG | AMQP_BASIC_HEADERS_FLAG |
                      AMQP_BASIC_CONTENT_TYPE_FLAG;
  // Mode 2 marks the message persistent; a durable queue alone would not bring it through a broker
  // restart.
  properties.delivery_mode = 2;
  properties.message_id = bytesOf(message.messageId);
  properties.content_type = amqp_cstring_bytes("application/octet-stream");
  properties.headers = amqp_table_t{static_cast<int>(entries.size()), entries.data()};
  // The 1 is the mandatory flag: a message that no queue takes is sent back. Without it the broker
  // would drop such a message and still acknowledge it. The 0 after it leaves the immediate flag
  // off.
  int status = amqp_basic_publish(connection_, kChannel, bytesOf(exchange), bytesOf(routingKey), 1, 0, &properties,
                                  bytesOf(message.body));
  if (status != AMQP_STATUS_OK) throw BrokerError(std::string("cannot publish: ") + amqp_error_string2(status));
  // Without confirm mode, true says only that the message was written to the socket.
  if (!confirms_) return true;
  ++published_;
  bool returned = false;
  for (;;) {
    amqp_frame_t frame{};
    // Has no time limit of its own. If the broker falls silent, the library's heartbeat check ends
    // the wait with an error status.
    status = amqp_simple_wait_frame(connection_, &frame);
    if (status != AMQP_STATUS_OK)
      throw BrokerError(std::string("the broker link dropped: ") + amqp_error_string2(status));
    if (frame.frame_type != AMQP_FRAME_METHOD) continue;
    switch (frame.payload.method.id) {
      case AMQP_BASIC_ACK_METHOD: {
        const auto* ack = static_cast<amqp_basic_ack_t*>(frame.payload.method.decoded);
        // One message is published at a time: an ack (multiple or not) below
        // its tag settles only earlier ones, which were settled already.
        if (ack->delivery_tag >= published_) return !returned;
        break;
      }
      case AMQP_BASIC_NACK_METHOD: {
        const auto* nack = static_cast<amqp_basic_nack_t*>(frame.payload.method.decoded);
        // A full queue that rejects publishing answers this way. The front-end keeps the job and
        // sends it again after a pause.
        if (nack->delivery_tag >= published_) return false;
        break;
      }
      case AMQP_BASIC_RETURN_METHOD: {
        // No queue took it; its content frames follow and are read here.
        returned = true;
        amqp_message_t content{};
        amqp_read_message(connection_, kChannel, &content, 0);
        amqp_destroy_message(&content);
        break;
      }
      case AMQP_CHANNEL_CLOSE_METHOD:
        // This throws, so control does not run on into the next case.
        channelClosed(frame);
      case AMQP_CONNECTION_CLOSE_METHOD:
        throw BrokerError("the broker closed the connection");
      default:
        break;
    }
  }
}

// Must come before consume, as the broker applies the limit to consumers started afterwards, to
// each separately. The front-end's qos(16) with two consumers thus allows up to 32 unacknowledged
// deliveries. The cast keeps 16 bits, so the value must lie within 0 to 65535, where 0 means no
// limit.
void BrokerLink::qos(int prefetch) {
  amqp_basic_qos(connection_, kChannel, 0, static_cast<std::uint16_t>(prefetch), 0);
  check(amqp_get_rpc_reply(connection_), "cannot set the prefetch");
}

void BrokerLink::consume(const std::string& queue) {
  // The empty tag lets the broker name the consumer. The second 0 keeps acknowledgements on, so a
  // delivery not yet acknowledged is handed out again if this link goes.
  amqp_basic_consume(connection_, kChannel, bytesOf(queue), amqp_empty_bytes, 0, 0, 0, amqp_empty_table);
  check(amqp_get_rpc_reply(connection_), "cannot consume from " + queue);
}

// Frames may already have been read from the socket, for instance deliveries that arrived while a
// second consume waited for its reply. A poll on the socket would not see them, so callers ask
// here before they sleep.
bool BrokerLink::buffered() const { return amqp_frames_enqueued(connection_) || amqp_data_in_buffer(connection_); }

// True only when the wake descriptor is readable, and it wins when the socket is ready too. The
// descriptor is not read here, so it goes on waking later calls until its owner drains it. A
// negative one is left out of the poll, and an interrupted poll counts as nothing having come.
bool BrokerLink::wokenFirst(std::chrono::milliseconds wait, int wake) {
  pollfd waits[2] = {{amqp_get_sockfd(connection_), POLLIN, 0}, {wake, POLLIN, 0}};
  int got = poll(waits, wake >= 0 ? 2 : 1, static_cast<int>(wait.count()));
  if (got < 0 && errno != EINTR) throw BrokerError("cannot wait for the broker: " + errnoText(errno));
  return got > 0 && wake >= 0 && (waits[1].revents & POLLIN);
}

// Gives one delivery, or nothing when woken, when none came in time or when another kind of frame
// was read. With a wake descriptor it may return early: a wait of 5 s polls for at most 1 s.
// Callers are therefore expected to loop.
std::optional<Delivery> BrokerLink::next(std::chrono::milliseconds wait, int wake) {
  // Lets the library reuse memory from earlier frames. This is possible because a Delivery holds
  // copies and points at nothing of the library's.
  amqp_maybe_release_buffers(connection_);
  if (wake >= 0 && !buffered()) {
    if (wokenFirst(std::min(wait, kHeartbeatTick), wake)) return std::nullopt;
    // The socket has something, or nothing came: what there is is read
    // without blocking, which also sends a heartbeat that is due.
    wait = std::chrono::milliseconds(0);
  }
  amqp_envelope_t envelope{};
  timeval timeout = timevalOf(wait);
  amqp_rpc_reply_t reply = amqp_consume_message(connection_, &envelope, &timeout, 0);
  if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && reply.library_error == AMQP_STATUS_TIMEOUT)
    return std::nullopt;
  // The library reports this when the next frame is not a delivery and leaves that frame queued.
  // It has to be read here, or every later call would stop at it again.
  if (reply.reply_type == AMQP_RESPONSE_LIBRARY_EXCEPTION && reply.library_error == AMQP_STATUS_UNEXPECTED_STATE) {
    amqp_frame_t frame{};
    int status = amqp_simple_wait_frame(connection_, &frame);
    if (status != AMQP_STATUS_OK)
      throw BrokerError(std::string("the broker link dropped: ") + amqp_error_string2(status));
    if (frame.frame_type == AMQP_FRAME_METHOD && frame.payload.method.id == AMQP_CHANNEL_CLOSE_METHOD)
      channelClosed(frame);
    if (frame.frame_type == AMQP_FRAME_METHOD && frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD)
      throw BrokerError("the broker closed the connection");
    return std::nullopt;
  }
  if (reply.reply_type != AMQP_RESPONSE_NORMAL) throw BrokerError("the broker link dropped: " + replyText(reply));
  Delivery delivery;
  delivery.tag = envelope.delivery_tag;
  delivery.exchange = textOf(envelope.exchange);
  delivery.routingKey = textOf(envelope.routing_key);
  const auto& properties = envelope.message.properties;
  if (properties._flags & AMQP_BASIC_MESSAGE_ID_FLAG) delivery.message.messageId = textOf(properties.message_id);
  if (properties._flags & AMQP_BASIC_HEADERS_FLAG)
    for (int i = 0; i < properties.headers.num_entries; ++i) {
      // Publish writes header values as bytes, and text from other senders is accepted too. The
      // delivery count is an integer that the broker adds itself, so it goes into its own field;
      // other kinds are skipped.
      const auto& entry = properties.headers.entries[i];
      std::string key = textOf(entry.key);
      if (entry.value.kind == AMQP_FIELD_KIND_BYTES || entry.value.kind == AMQP_FIELD_KIND_UTF8)
        delivery.message.headers.emplace_back(key, textOf(entry.value.value.bytes));
      else if (key == "x-delivery-count")
        delivery.deliveryCount = static_cast<int>(integerOf(entry.value).value_or(0));
    }
  delivery.message.body = textOf(envelope.message.body);
  // Frees the envelope's memory, so everything needed from it must have been copied by now.
  amqp_destroy_envelope(&envelope);
  return delivery;
}

// Acknowledges this one delivery only; the tag is valid only on the channel that delivered it.
// Success means the ack was sent, not that the broker received it, so the same message may still
// come again.
void BrokerLink::ack(std::uint64_t tag) {
  if (amqp_basic_ack(connection_, kChannel, tag, 0) != AMQP_STATUS_OK) throw BrokerError("cannot acknowledge a job");
}

// Keeps a link alive that has nothing to send or take. After Idle::Closed the reason is in
// closedBecause_ and the link is of no further use; the front-end drops it and makes another.
BrokerLink::Idle BrokerLink::keepAlive(std::chrono::milliseconds wait, int wake) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (!buffered()) {
      // Rounded up so that a remainder below 1 ms does not become a series of zero-length polls. A
      // wait of 2500 ms is slept as about 1000, 1000 and 500; the clamp turns a deadline already
      // past into 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (wokenFirst(std::clamp(left, std::chrono::milliseconds(0), kHeartbeatTick), wake)) return Idle::Woken;
    }
    // The library's turn, without blocking: a frame that came is read (and
    // dropped: none is expected), a heartbeat that is due is sent.
    amqp_frame_t frame{};
    timeval now{0, 0};
    int status = amqp_simple_wait_frame_noblock(connection_, &frame, &now);
    if (status != AMQP_STATUS_OK && status != AMQP_STATUS_TIMEOUT) {
      closedBecause_ = std::string("the broker link dropped: ") + amqp_error_string2(status);
      return Idle::Closed;
    }
    if (status == AMQP_STATUS_OK && frame.frame_type == AMQP_FRAME_METHOD) {
      if (frame.payload.method.id == AMQP_CHANNEL_CLOSE_METHOD) {
        // Answered at once: the broker hands back what the channel held
        // (a job withdrawn at the consumer timeout) only once the channel
        // is closed on both sides, not when the link drops much later.
        const auto* close = static_cast<amqp_channel_close_t*>(frame.payload.method.decoded);
        closedBecause_ = "the broker closed the channel: " + textOf(close->reply_text);
        amqp_channel_close_ok_t ok{};
        amqp_send_method(connection_, kChannel, AMQP_CHANNEL_CLOSE_OK_METHOD, &ok);
        return Idle::Closed;
      }
      if (frame.payload.method.id == AMQP_CONNECTION_CLOSE_METHOD) {
        closedBecause_ = "the broker closed the connection";
        return Idle::Closed;
      }
    }
    // Tested after the library's turn, so that even keepAlive(0ms) reads what has come and sends a
    // heartbeat that is due.
    if (std::chrono::steady_clock::now() >= deadline) return Idle::Waited;
  }
}

}  // namespace talvo::spool
