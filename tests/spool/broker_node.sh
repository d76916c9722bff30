#!/bin/sh
# A private RabbitMQ node for the broker tests: its own node name, free
# ports (AMQP, TLS, distribution and epmd), data folder, cookie and a
# certificate made here, all under DIR; nothing of a system broker is used.
#   broker_node.sh start DIR   starts it and writes DIR/node.env
#   broker_node.sh stop DIR    stops the node and the epmd it started
# The programs in /usr/lib/rabbitmq/bin are called, since the /usr/sbin
# wrappers switch to the rabbitmq account when run as root.
set -eu
action=$1
dir=$2
bin=/usr/lib/rabbitmq/bin

if [ "$action" = stop ]; then
  [ -f "$dir/node.env" ] || exit 0
  . "$dir/node.env"
  export HOME="$dir/home" ERL_EPMD_PORT="$TALVO_TEST_EPMD_PORT"
  "$bin/rabbitmqctl" -n "$TALVO_TEST_NODE" stop >/dev/null 2>&1 || true
  # Only the epmd on this node's own port is ended.
  epmd -port "$TALVO_TEST_EPMD_PORT" -kill >/dev/null 2>&1 || true
  rm -f "$dir/node.env"
  exit 0
fi

rm -rf "$dir"
mkdir -p "$dir/home" "$dir/data" "$dir/log" "$dir/tls"
ports=$(python3 -c '
import socket
s = [socket.socket() for _ in range(4)]
for x in s: x.bind(("127.0.0.1", 0))
print(" ".join(str(x.getsockname()[1]) for x in s))')
set -- $ports
amqp=$1 tls=$2 dist=$3 epmd=$4
node="talvo-test-$$@localhost"

# A certificate authority of the test's own and a broker certificate for
# "localhost" signed by it.
(
  cd "$dir/tls"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=talvo-test-ca -keyout ca.key -out ca.pem 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout server.key -out server.csr 2>/dev/null
  printf 'subjectAltName=DNS:localhost\n' >san.ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.pem 2>/dev/null
  chmod 644 ./*
)
head -c 20 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$dir/home/.erlang.cookie"
chmod 400 "$dir/home/.erlang.cookie"

# A short consumer timeout, checked every second, so that a hung worker is
# handed back within the test; a small message size limit.
cat >"$dir/rabbitmq.conf" <<CONF
listeners.tcp.default = 127.0.0.1:$amqp
listeners.ssl.default = 127.0.0.1:$tls
ssl_options.cacertfile = $dir/tls/ca.pem
ssl_options.certfile = $dir/tls/server.pem
ssl_options.keyfile = $dir/tls/server.key
ssl_options.verify = verify_none
ssl_options.fail_if_no_peer_cert = false
max_message_size = 1048576
consumer_timeout = 4000
loopback_users = none
CONF
printf '[{rabbit, [{channel_tick_interval, 500}]}].\n' >"$dir/advanced.config"
printf '[].\n' >"$dir/enabled_plugins"

export HOME="$dir/home" ERL_EPMD_PORT=$epmd RABBITMQ_NODENAME=$node RABBITMQ_DIST_PORT=$dist \
  RABBITMQ_CONFIG_FILE="$dir/rabbitmq.conf" RABBITMQ_ADVANCED_CONFIG_FILE="$dir/advanced.config" \
  RABBITMQ_ENABLED_PLUGINS_FILE="$dir/enabled_plugins" RABBITMQ_MNESIA_BASE="$dir/data" \
  RABBITMQ_LOG_BASE="$dir/log" RABBITMQ_PID_FILE="$dir/node.pid" RABBITMQ_CONF_ENV_FILE="$dir/none.env"
cat >"$dir/node.env" <<ENV
TALVO_TEST_NODE=$node
TALVO_TEST_AMQP_PORT=$amqp
TALVO_TEST_TLS_PORT=$tls
TALVO_TEST_EPMD_PORT=$epmd
TALVO_TEST_HOME=$dir/home
TALVO_TEST_CA=$dir/tls/ca.pem
ENV
"$bin/rabbitmq-server" </dev/null >"$dir/log/console.log" 2>&1 &
# Until the node has registered, await_startup fails at once: retried.
i=0
until "$bin/rabbitmqctl" -n "$node" await_startup --timeout 30 >/dev/null 2>&1; do
  i=$((i + 1))
  if [ $i -ge 60 ]; then
    echo "the test broker did not start:" >&2
    tail -20 "$dir/log/console.log" >&2
    exit 1
  fi
  sleep 0.5
done
"$bin/rabbitmqctl" -n "$node" delete_user guest >/dev/null 2>&1 || true
echo "test broker $node on 127.0.0.1:$amqp (TLS $tls)"
