/*
 * Installs a socket-opening callback that makes each socket as libcurl asks and passes errno to
 * NoteLimitMet when socket() fails.
 */
#include "common/curl/socket_limits.h"

#include <sys/socket.h>

#include <cerrno>

#include "platform/base/limits_met.h"

namespace curl {
namespace {

curl_socket_t OpenSocket(void*, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  // errno is read straight after the failed call, before anything else can overwrite it.
  if (socket == CURL_SOCKET_BAD) platform::NoteLimitMet(errno);
  return socket;
}

}  // namespace

void NoteSocketLimits(CURL* curl, const OptionLog& log) {
  SetOpt(curl, CURLOPT_OPENSOCKETFUNCTION, &OpenSocket, log,
         "CURLOPT_OPENSOCKETFUNCTION, &OpenSocket");
}

}  // namespace curl
