#pragma once
// Plain-socket HTTP for the sign-in tests: requests a real browser would never
// send, and connections that send nothing. Kept apart from the program's
// headers, whose `send` namespace clashes with the socket call of that name.

#include <cstdint>
#include <string>

namespace sign_in_test {

// Sends the bytes on a new connection and returns everything the listener
// answers until it closes the connection; empty when nobody listens.
std::string raw_exchange(std::uint16_t port, const std::string& bytes);

// A connection that sends nothing; -1 when it cannot connect.
int open_idle_connection(std::uint16_t port);
// Everything the other side sends until it closes; then closes the connection.
std::string read_until_closed(int fd);

}  // namespace sign_in_test
