// SPDX-License-Identifier: Apache-2.0
/*
 * osal_process.h - the processes of the machine, one at a time, with their
 * id, command name, executable path and command line as the kernel shows
 * them under /proc.
 *
 * Calling order: processIteratorCreate (which already stands on the first
 * process, or is invalid when there is none); while processIteratorIsValid:
 * processIteratorGetCurrent, then processIteratorStep; finally
 * processIteratorDestroy. The walk is no snapshot: processes that start or
 * end meanwhile may or may not be seen, but one walk reports no process id
 * twice.
 *
 * Iterators share no state; one iterator belongs to one thread at a time.
 */
#ifndef VELMO_OSAL_PROCESS_H
#define VELMO_OSAL_PROCESS_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* One process. The texts belong to the iterator and stay valid until its
 * next processIteratorGetCurrent or processIteratorDestroy; each is NULL
 * when the kernel would not tell (another user's process, a process that
 * ended, a kernel thread's command line). */
typedef struct ProcessInfoS {
    OSPID pid;
    const char *exeName;     /* command name, as the kernel records it */
    const char *exePath;     /* absolute path of the executable, links resolved */
    const char *commandLine; /* the arguments, separated by single blanks */
} ProcessInfoS, *ProcessInfoP;

typedef struct ProcessesIterator ProcessesIterator, *ProcessesIteratorP;

/* Opens a walk over /proc and stores it in *piterator: OSAL_OK, or
 * OSAL_ERROR (nothing stored) when memory or /proc is not available. */
VELMO_API osalError processIteratorCreate(ProcessesIteratorP *piterator);

/* Non-zero while iterator stands on a process. */
VELMO_API s4 processIteratorIsValid(ProcessesIteratorP iterator);

/* Reads the current process and stores the iterator's record of it in
 * *pinfo; OSAL_ERROR when the iterator is not valid. Texts the kernel does
 * not give are NULL; the process is reported all the same. */
VELMO_API osalError processIteratorGetCurrent(ProcessesIteratorP iterator, ProcessInfoP *pinfo);

/* Moves to the next process, or makes the iterator invalid at the end or on
 * a read error. Nothing happens when it is not valid. */
VELMO_API void processIteratorStep(ProcessesIteratorP iterator);

/* Releases the iterator and its texts; NULL is ignored. */
VELMO_API void processIteratorDestroy(ProcessesIteratorP iterator);

VELMO_EXTERN_C_END

#endif /* VELMO_OSAL_PROCESS_H */
