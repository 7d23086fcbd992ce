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

/* ---- Shared libraries -------------------------------------------------
 *
 * A thin layer over the dynamic loader. A bare name ("velutil") is turned
 * into the platform's file name ("libvelutil.so"); a decorated name (one
 * holding '/' or ':', or of the form lib*.so in any case of the suffix) is
 * handed to the loader unchanged. Bare names are searched after
 * LD_LIBRARY_PATH in the directory of libvelosal, then in the system's
 * directories. Handles are the loader's own, counted by it; nothing here
 * keeps state, so every function may be called from any thread.
 */

/* True when name is handed to the loader unchanged. */
VELMO_API bool sharedlibIsDecoratedName(const char *name);

/* The file name for name in buf (len bytes). A decorated name is copied,
 * cut to len - 1 bytes (OSAL_ERROR when cut); a bare name becomes
 * "lib" name ".so" and needs strlen(name) + 7 bytes (else OSAL_ERROR and
 * an empty buf). len 0 is OSAL_BAD_ARGUMENT and leaves buf alone. */
VELMO_API osalError sharedlibMapLibraryName(const char *name, char *buf,
                                            size_t len);

/* Opens the library name with lazy binding, its symbols kept local.
 * Returns the handle, or NULL with the system's text for the reason (the
 * thread's last error) in err_buf, cut to err_buflen - 1 bytes and
 * terminated; err_buf may be NULL. The loader's own diagnostic is not
 * used. At MSG_DEBUG the outcome is logged in module osal. */
VELMO_API void *sharedlibLoad(const char *name, char *err_buf,
                              size_t err_buflen);
/* The same as sharedlibLoad. */
VELMO_API void *sharedlibLoadEx(const char *name, char *err_buf,
                                size_t err_buflen);
VELMO_API void *sharedlibSystemLoad(const char *name, char *err_buf,
                                    size_t err_buflen);

/* The address of the symbol name in the library, or NULL; NULL also for no
 * handle (it never searches the global scope). */
VELMO_API void *sharedlibFindEntry(void *handle, const char *name);

/* Closes a handle of sharedlibLoad; NULL does nothing. The handle must not
 * be used afterwards. */
VELMO_API void sharedlibUnload(void *handle);

/* The absolute path, without symbolic links, of the loaded object that
 * holds the address member. buf must hold at least 4096 bytes, else
 * OSAL_ERROR without touching it; after any failure buf is unspecified. */
VELMO_API osalError sharedLibGetDLLPath(char *buf, size_t size,
                                        const void *member);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_H */
