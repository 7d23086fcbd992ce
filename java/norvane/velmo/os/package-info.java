// SPDX-License-Identifier: Apache-2.0
/**
 * What the native libraries know of the process and its clocks.
 */
package norvane.velmo.os;
