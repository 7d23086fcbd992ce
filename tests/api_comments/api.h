// SPDX-License-Identifier: Apache-2.0
/*
 * api.h - declarations that the comment check must tell apart: each name's
 * fate is in expected.txt.
 */
#ifndef DEMO_API_H
#define DEMO_API_H

/* A comment that ends right before the declaration. */
VELMO_API int documented_function(int first,
                                  int second);
extern VELMO_API int trailing_variable; /* a comment on the same line */

VELMO_API int bare_function(void);

/* A comment that names mentioned_only(), which is not declared here. */
VELMO_API int grouped_first(void);
VELMO_API int grouped_second(void);

static inline int inline_helper(void) { return called_in_body(); }

/* A macro that mentions a name declares nothing:
 * #define ALIAS macro_only */
#define ALIAS macro_only

#endif /* DEMO_API_H */
