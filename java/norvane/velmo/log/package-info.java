// SPDX-License-Identifier: Apache-2.0
/**
 * Logging from Java through the log modules of the native libraries.
 */
package norvane.velmo.log;
