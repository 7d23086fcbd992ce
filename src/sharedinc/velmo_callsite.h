// SPDX-License-Identifier: Apache-2.0
/*
 * velmo_callsite.h - the call site recorded in a traced allocation: the
 * address in the calling code to which the current function returns.
 *
 * VELMO_CALLER_SITE() is only meaningful in a function that is not inlined
 * into its caller: inlined, it names the return address of the function it
 * was inlined into. Mark every function that uses it VELMO_SITE_FRAME.
 * It promises nothing about the address beyond pointing into the caller's
 * code; two calls from one source line may give different sites.
 */
#ifndef VELMO_CALLSITE_H
#define VELMO_CALLSITE_H

/* The return address of the function it is written in, as a CallSite. */
#define VELMO_CALLER_SITE() ((void *)__builtin_return_address(0))

/* Keeps a function that records its caller's site out of line, so that the
 * site is its caller's and not its caller's caller's. */
#define VELMO_SITE_FRAME __attribute__((noinline))

#endif /* VELMO_CALLSITE_H */
