// SPDX-License-Identifier: Apache-2.0
/*
 * arguments_types.h - the records of the argument parser: the state of a
 * walk over a list of name=value items, the value types and their holders,
 * and the declarations and parse record of the declaration-driven parser
 * (arguments.h).
 */
#ifndef VELMO_ARGUMENTS_TYPES_H
#define VELMO_ARGUMENTS_TYPES_H

#include "osal_types.h"

VELMO_EXTERN_C_BEGIN

typedef const char *pcchar;
typedef void *pvoid;

/* One walk over a list. The caller provides the record; the walk neither
 * allocates nor copies. name and value point into the caller's text, are
 * not terminated, and stay valid while that text does. Between calls args
 * is at end or at a byte that is not the delimiter. */
typedef struct ArgIterS {
    const char *args;  /* first byte of the next item */
    const char *end;   /* one past the last byte of the list */
    char delim;
    const char *name;  /* name of the last item returned */
    size_t n_len;
    const char *value; /* value of the last item returned */
    size_t v_len;
} ArgIter, *ArgIterP;

/* The value types, with the text form each reads (strparse.h). */
typedef enum ArgType {
    TYPE_bool = 0,     /* strToBool */
    TYPE_int = 1,      /* strToSuffixInt */
    TYPE_s8 = 2,       /* strToSuffixLong */
    TYPE_double = 3,   /* strToSuffixDouble */
    TYPE_size_t = 4,   /* strToSuffixSize */
    TYPE_u8 = 5,       /* strToSuffixULong */
    TYPE_nanotime = 6, /* strToSuffixNanoTime */
    TYPE_pcchar = 7,   /* the text itself, not copied */
    TYPE_pvoid = 8     /* strToSuffixAddress */
} ArgType;

/* One value of any of the types. A variable of a type is stored with the
 * type's width: 1 byte for TYPE_bool, 4 for TYPE_int, 8 for the others. */
typedef union ArgVal {
    bool vbool;
    int vint;
    s8 vs8;
    double vdouble;
    size_t vsize_t;
    u8 vu8;
    nanotime vnanotime;
    pcchar vpcchar;
    pvoid vpvoid;
} ArgVal;

/* A pointer to a variable of any of the types. */
typedef union ArgPtr {
    bool *pbool;
    int *pint;
    s8 *ps8;
    double *pdouble;
    size_t *psize_t;
    u8 *pu8;
    nanotime *pnanotime;
    pcchar *ppcchar;
    pvoid *ppvoid;
    void *pv;
} ArgPtr;

/* Flags of the declaration functions. */
typedef enum ArgFlags {
    _required = 1, /* the option must occur */
    _multiple = 2  /* the option may occur more than once */
} ArgFlags;

/* One declared option, in the caller's storage, chained in declaration
 * order by the declaration functions. */
typedef struct argInfo {
    struct argInfo *next;
    const char *name;    /* "*" for the fallback */
    const char *aliases; /* other names separated by commas, or NULL */
    const char *pos;     /* name of the last occurrence matched, in data */
    union {
        const char *desc;  /* a description for the caller's own use */
        const char **np;   /* the fallback: where an unknown name goes */
    } d;
    ArgPtr v;            /* the bound variable */
    unsigned int kind : 8;     /* an ArgType */
    unsigned int required : 1;
    unsigned int multiple : 1;
    unsigned int is_sink : 1;  /* the fallback for unknown options */
    unsigned int handled : 16; /* times matched, held at 65535 */
} argInfo;

/* One parse. The caller provides it cleared to zero and keeps it while it
 * uses the results; argFree releases what it owns. */
typedef struct argsParse {
    argInfo *args;    /* first declaration, or NULL */
    char *errbuf;     /* message of the last error, or NULL; owned */
    const char *src;  /* the text given to argParse; not owned */
    char *data;       /* the record's terminated copy of src; owned */
    size_t len;
    char delim;
} argsParse;

VELMO_EXTERN_C_END

#endif /* VELMO_ARGUMENTS_TYPES_H */
