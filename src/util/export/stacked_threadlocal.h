// SPDX-License-Identifier: Apache-2.0
/*
 * stacked_threadlocal.h - a stack of (key, value) pairs per thread, in one
 * thread-local slot.
 *
 * Code that runs a nested activity pushes a node naming its state; code
 * deep inside the activity, with no parameter for that state, finds it
 * again by key. The nodes belong to the caller (usually on its stack), so
 * pushing and popping allocate nothing. Each thread has its own stack, so
 * nothing here takes a lock.
 *
 * Not promised: detection of unbalanced use. Pushes and pops pair up like
 * brackets on each thread; a pop removes the top, whichever node it names.
 */
#ifndef VELMO_STACKED_THREADLOCAL_H
#define VELMO_STACKED_THREADLOCAL_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

/* A key, compared by identity: the address of a private object of the user,
 * so keys of different users never collide. */
typedef const void *__slkey;

typedef struct __tlnode {
    __slkey key;
    struct __tlnode *next; /* the node pushed before this one */
    void *data;
} __tlnode;

/* Fills *pnode with key, data and the current top and makes it the calling
 * thread's top. *pnode must stay valid until it is popped. */
VELMO_API void stackedLocalPush(__tlnode *pnode, void *data, __slkey key);

/* Removes the calling thread's top node (pnode is not consulted). Popping
 * an empty stack does nothing. */
VELMO_API void stackedLocalPop(__tlnode *pnode);

/* The data of the topmost node of the calling thread with key, or NULL. */
VELMO_API void *stackedLocalGet(__slkey key);

VELMO_EXTERN_C_END

#endif /* VELMO_STACKED_THREADLOCAL_H */
