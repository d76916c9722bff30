// The AMQP link to the broker: its exchanges and queues, the messages sent
// and received, and the errors of the link.
#pragma once

// One connection to the broker with one channel on it, and the topology the
// front-ends and workers share:
//   talvo.checks   topic exchange -> quorum queue talvo.checks (every key):
//                  the jobs, routed by the front-end's id, handed out again
//                  when a worker's connection drops or its consumer times
//                  out, dead-lettered after the delivery limit;
//   talvo.results  topic exchange -> quorum queue talvo.results.ID per
//                  front-end (key ID): the results;
//   talvo.dead     topic exchange -> quorum queue talvo.dead.ID per
//                  front-end (key ID): the jobs that reached the limit.
// Not thread-safe: each thread holds a link of its own.

#include <amqp.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "spool/broker_url.h"
#include "spool/spool_error.h"

namespace talvo::spool {

// The broker cannot be reached, refused this host, or dropped the link.
class BrokerError : public SpoolError {
 public:
  using SpoolError::SpoolError;
};

// The broker refused one message for its size; the link goes on.
class MessageTooLarge : public SpoolError {
 public:
  MessageTooLarge(const std::string& what, std::uint64_t limit) : SpoolError(what), limit_(limit) {}
  std::uint64_t limit() const { return limit_; }

 private:
  std::uint64_t limit_;
};

inline constexpr const char* kChecksExchange = "talvo.checks";
inline constexpr const char* kChecksQueue = "talvo.checks";
inline constexpr const char* kResultsExchange = "talvo.results";
inline constexpr const char* kDeadExchange = "talvo.dead";
// Deliveries of one job before the broker dead-letters it.
inline constexpr int kDeliveryLimit = 3;

std::string resultsQueue(const std::string& frontend);
std::string deadQueue(const std::string& frontend);

// A message as sent or received: its id, its text headers, its bytes.
struct BrokerMessage {
  std::string messageId;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;
};

struct Delivery {
  std::uint64_t tag = 0;
  std::string exchange;
  std::string routingKey;
  BrokerMessage message;
  // x-delivery-count: how often the job was handed out before and came back
  // without an acknowledgement (its worker's link dropped, its channel was
  // closed at the consumer timeout); 0 on its first handing-out.
  int deliveryCount = 0;
};

class BrokerLink {
 public:
  // Whether a set-up method waits for the broker's reply (Now), or is only
  // sent (Later): the broker takes a link's methods in order, and one it
  // refuses closes the channel (or the link), so the next method that does
  // wait (a publish's confirm, the prefetch) fails for it, and nothing sent
  // after it on the channel is done.
  enum class Settle { Now, Later };

  // Connects, logs in and opens the channel (with Later, the opening is
  // only sent). Throws BrokerError.
  explicit BrokerLink(const BrokerSettings& settings, Settle channel = Settle::Now);
  ~BrokerLink();
  BrokerLink(const BrokerLink&) = delete;
  BrokerLink& operator=(const BrokerLink&) = delete;

  // Declares the exchanges and the job queue, as a worker does. A front-end
  // may lack the right to make them, and needs no look for them of its own:
  // its bindings fail without the exchanges, and a job that no queue takes
  // comes back unconfirmed.
  void declareShared();
  // Declares and binds this front-end's result and dead-letter queues.
  void declareFrontend(const std::string& frontend, Settle settle = Settle::Now);

  // Publisher confirms on this channel from now on.
  void enableConfirms(Settle settle = Settle::Now);
  // Publishes a persistent message and waits for the broker's confirm: true
  // once it holds it, false when it refused it (no queue, or the queue is
  // full). Throws MessageTooLarge, or BrokerError when the link drops.
  bool publish(const std::string& exchange, const std::string& routingKey, const BrokerMessage& message);

  void qos(int prefetch);
  void consume(const std::string& queue);
  // The next delivery, or nothing when none came within the wait or, when
  // `wake` is a descriptor, once it is readable (it is not read here): the
  // wait is on the broker's socket and `wake` together, so that neither a
  // delivery nor a wake-up waits for a timer. Throws BrokerError when the
  // link or the channel dropped.
  std::optional<Delivery> next(std::chrono::milliseconds wait, int wake = -1);
  void ack(std::uint64_t tag);

  enum class Idle { Woken, Waited, Closed };
  // Keeps the link alive while nothing is expected on it: answers the
  // broker (heartbeats) and reads what it sends, until `wake` (when a
  // descriptor) is readable (Woken), the wait is over (Waited), or the
  // broker has closed the channel or the link (Closed).
  Idle keepAlive(std::chrono::milliseconds wait, int wake = -1);
  // Why the broker closed the channel or the link, once keepAlive said
  // Closed: its reply text, or what the library said.
  const std::string& closedBecause() const { return closedBecause_; }

 private:
  void open(const BrokerSettings& settings, Settle channel);
  void check(amqp_rpc_reply_t reply, const std::string& what);
  void reopenChannel();
  [[noreturn]] void channelClosed(const amqp_frame_t& frame);
  // Whether the library holds bytes or frames already read from the socket,
  // which a poll on the socket would not show.
  bool buffered() const;
  // Polls the socket and `wake` for up to the wait: true when `wake` is
  // readable.
  bool wokenFirst(std::chrono::milliseconds wait, int wake);
  amqp_connection_state_t connection_ = nullptr;
  bool confirms_ = false;
  std::uint64_t published_ = 0;
  std::string closedBecause_;
};

}  // namespace talvo::spool
