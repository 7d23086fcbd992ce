/*
 * osal.h - the core frame of libvelosal: assertion reports, the calling
 * thread's last error, and the process-wide facts every subsystem uses.
 *
 * The library is ready when the dynamic loader returns from loading it;
 * there is no initialisation call.
 */
#ifndef VELMO_OSAL_H
#define VELMO_OSAL_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* Called for a failed assertion with the asserted expression, the source
 * file, the line, the function and the formatted message (a blank then the
 * text) or NULL when the site gave none. Returning true asks for the report
 * and the abort; false sends control back to the asserting code. */
typedef bool (*assertion_hook)(const char *expr, const char *file, s4 line,
                               const char *func, const char *message);

/* Reports a failed assertion. Without a hook, or when the hook returns
 * true, writes the report to standard error and aborts the process
 * (SIGABRT). Returns only when a hook returned false. fmt may be NULL or
 * empty; a message longer than 126 characters is cut. */
VELMO_API void assertReport(const char *expr, const char *file, s4 line,
                            const char *func, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* Installs hook for the whole process (NULL removes it) and returns the one
 * installed before. Installing hooks from several threads at once is the
 * caller's business. */
VELMO_API assertion_hook setAssertHook(assertion_hook hook);

/* The calling thread's last error: its errno. */
VELMO_API void osSetLastError(s4 error);
VELMO_API s4 osGetLastError(void);

/* Copies the system's text for error into buf, at most len bytes, always
 * terminated within them; returns the length of the text now in buf. With
 * len 0 nothing is written and 0 is returned. */
VELMO_API size_t osGetErrorString(s4 error, char *buf, size_t len);

/* As osGetErrorString for the last error, which it leaves unchanged. With
 * no last error (0) stores an empty text and returns 0. */
VELMO_API size_t osGetLastErrorString(char *buf, size_t len);

/* The process id. */
VELMO_API OSPID osGetProcessID(void);

/* The number of online processors, asked of the system on the first call
 * and fixed afterwards; 2 when the system gives no usable answer. */
VELMO_API s4 osGetNumberOfProcessors(void);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_H */
