/*
 * Opens plain loopback TCP connections to a test listener. open_idle_connection connects,
 * read_until_closed drains the connection and closes it, and raw_exchange sends bytes between the
 * two; failures give -1 or an empty string.
 */
#include "sign_in_raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace sign_in_test {

int open_idle_connection(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  timeval tv{10, 0};  // a listener that never closes fails the test, not hangs it
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string read_until_closed(int fd) {
  std::string answer;
  if (fd < 0) return answer;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  close(fd);
  return answer;
}

std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
  int fd = open_idle_connection(port);
  if (fd < 0) return {};
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  return read_until_closed(fd);
}

}  // namespace sign_in_test
