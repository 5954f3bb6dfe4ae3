/* The wire between korel40.sys, the stand-in for the card's kernel driver
 * that Wine hosts (driver/korel40.c), and korel40-server, the process that
 * serves the emulated card (driver/card_relay.h). Under Wine a kernel driver
 * runs in a process of its own, so it hands each call of the card's device
 * to the server, which answers it with the emulated card's own driver.
 *
 * One byte-mode named pipe connection per open handle on the device
 * \\.\Korel40-0: the pipe \\.\pipe\Korel40-0, which the kernel names
 * \??\pipe\Korel40-0.
 *   1. When the device is opened (IRP_MJ_CREATE) the driver connects. The
 *      server opens the card's image exclusively and answers with a
 *      Korel40Reply without output: status STATUS_SUCCESS, or the status
 *      that the open fails with, and then it ends the connection.
 *   2. Each DeviceIoControl: the driver sends a Korel40Request and then the
 *      call's input bytes exactly as the caller gave them; the server runs
 *      the call and answers with a Korel40Reply and then `outputSize` bytes,
 *      the call's output (at most the request's `outputSize`).
 *   3. When the handle is closed (IRP_MJ_CLOSE) the driver ends the
 *      connection; the server then closes the card, which releases it.
 * A status is the NTSTATUS the driver completes the request with, chosen so
 * that the caller's GetLastError is the card's Win32 error code.
 *
 * Fields are in host byte order: both ends run on this machine.
 *
 * Thread rules: declarations only. This header is C as well as C++.
 */
#ifndef KESTRUN_DRIVER_KOREL40_PROTOCOL_H_
#define KESTRUN_DRIVER_KOREL40_PROTOCOL_H_

#include <stdint.h>

/* The server's pipe, as a Win32 program names it. */
#define KOREL40_PIPE_NAME "\\\\.\\pipe\\Korel40-0"

/* 'K40Q' and 'K40A': the first field of every request and reply. */
#define KOREL40_REQUEST_MAGIC 0x5130344Bu
#define KOREL40_REPLY_MAGIC 0x4130344Bu

/* The largest input or output buffer relayed. The card's calls take at most
 * 12 bytes and a host address; larger buffers are refused by the driver
 * with STATUS_INVALID_PARAMETER without reaching the card. */
#define KOREL40_MAX_BUFFER 0x10000u

typedef struct Korel40Request {
  uint32_t magic;         /* KOREL40_REQUEST_MAGIC */
  uint32_t callerProcess; /* the process id of the caller of DeviceIoControl */
  uint32_t code;          /* the control code */
  uint32_t inputSize;     /* input bytes that follow */
  uint32_t outputSize;    /* the caller's output buffer size */
} Korel40Request;

typedef struct Korel40Reply {
  uint32_t magic;      /* KOREL40_REPLY_MAGIC */
  uint32_t status;     /* NTSTATUS */
  uint32_t outputSize; /* output bytes that follow */
} Korel40Reply;

#endif /* KESTRUN_DRIVER_KOREL40_PROTOCOL_H_ */
