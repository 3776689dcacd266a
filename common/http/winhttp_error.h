// WinHTTP's error numbers, as the fallback transport reports them in HttpResult::error_code.
// Beside them the transport uses Win32 numbers of platform/base/win32_error.h (3 empty URL,
// 13 text cut short, 87 unknown method, 8 response too large, file errors).
#pragma once

#include <cstdint>

namespace http {

inline constexpr uint32_t ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr uint32_t ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr uint32_t ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr uint32_t ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr uint32_t ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
inline constexpr uint32_t ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr uint32_t ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr uint32_t ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr uint32_t ERROR_WINHTTP_REDIRECT_FAILED = 12156;
inline constexpr uint32_t ERROR_WINHTTP_SECURE_FAILURE = 12175;

}  // namespace http
