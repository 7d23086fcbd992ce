// SPDX-License-Identifier: Apache-2.0
/* A library built the ordinary way, whose exported caller reaches its
 * exported callee through the procedure linkage table: the local-binding
 * check must name the callee. */
__attribute__((visibility("default"))) int velmo_control_callee(int x);
__attribute__((visibility("default"))) int velmo_control_caller(int x);

__attribute__((visibility("default"), noinline)) int velmo_control_callee(int x)
{
    return x * 3 + 1;
}

__attribute__((visibility("default"))) int velmo_control_caller(int x)
{
    return velmo_control_callee(x) + 1;
}
