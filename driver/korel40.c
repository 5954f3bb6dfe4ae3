/* korel40.sys: a stand-in for the card's kernel driver, so that the Windows
 * programs' kernel path (CreateFileA("\\.\Korel40-0"), DeviceIoControl) is
 * tested under Wine against the emulated card. For tests only: it is never
 * installed by any installer.
 *
 * The driver holds no model of the card. It creates the device
 * \Device\Korel40-0 with the link \DosDevices\Korel40-0 and hands every
 * request to the card server korel40-server over the pipe
 * \??\pipe\Korel40-0 (driver/korel40_protocol.h): an open of the device is a
 * connection, on which the server holds the card's image exclusively; each
 * control call goes with the caller's process id, its control code, its
 * exact input bytes and its output size, and comes back with the NTSTATUS
 * and the output; the server reaches the caller's memory at the host
 * addresses inside the input itself. Under Wine a driver runs in
 * winedevice.exe, not in the caller's process, so that is where the caller's
 * memory has to be reached from another process; PsGetCurrentProcessId()
 * names the caller while Wine dispatches its request.
 *
 * An open that fails (no card server, the card held by another handle,
 * the card's image missing) completes IRP_MJ_CREATE with its status. Wine
 * does not wait for a device's IRP_MJ_CREATE: the caller's CreateFileA has
 * already succeeded. So the handle keeps the open's status, and every call
 * on it fails with that status until it is closed; where the system waits
 * for the create, the open itself fails.
 *
 * Statuses the driver adds to the server's:
 *   STATUS_OBJECT_NAME_NOT_FOUND  (open) no card server is running
 *   STATUS_INVALID_PARAMETER      an input of more than KOREL40_MAX_BUFFER
 *                                 bytes, not relayed
 *   STATUS_UNSUCCESSFUL           the server broke the connection or answered
 *                                 out of turn; the handle then fails every
 *                                 call
 *   STATUS_NO_MEMORY              (open) no pool memory for the handle
 *
 * Built with mingw-w64 against ntoskrnl.exe only; Wine loads it as the
 * kernel service Korel40.
 *
 * Thread rules: requests on one handle are relayed one at a time (a mutex of
 * the handle); handles are independent.
 */
#include <ntifs.h>

#include "driver/korel40_protocol.h"

#define KOREL40_POOL_TAG 0x4C30344Bu /* 'K40L' */

/* A server busy between two connections is waited for this often, this
 * many times: 2 s in all. */
#define KOREL40_CONNECT_TRIES 200
#define KOREL40_CONNECT_PAUSE_100NS (-100000LL) /* 10 ms, relative */

/* One open handle on the device: its connection to the server. */
typedef struct Korel40Handle {
  HANDLE pipe;         /* NULL when the open failed */
  NTSTATUS openStatus; /* how the open ended: calls fail with a failure */
  KMUTEX lock;
  BOOLEAN broken; /* the connection is out of step: every call fails */
} Korel40Handle;

static NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS WriteAll(HANDLE pipe, const void* bytes, ULONG size) {
  const UCHAR* next = (const UCHAR*)bytes;
  while (size > 0) {
    IO_STATUS_BLOCK io;
    NTSTATUS status = ZwWriteFile(pipe, NULL, NULL, NULL, &io, (PVOID)next,
                                  size, NULL, NULL);
    if (!NT_SUCCESS(status)) return status;
    if (io.Information == 0 || io.Information > size) return STATUS_PIPE_BROKEN;
    next += io.Information;
    size -= (ULONG)io.Information;
  }
  return STATUS_SUCCESS;
}

static NTSTATUS ReadAll(HANDLE pipe, void* bytes, ULONG size) {
  UCHAR* next = (UCHAR*)bytes;
  while (size > 0) {
    IO_STATUS_BLOCK io;
    NTSTATUS status =
        ZwReadFile(pipe, NULL, NULL, NULL, &io, next, size, NULL, NULL);
    if (!NT_SUCCESS(status)) return status;
    if (io.Information == 0 || io.Information > size) return STATUS_PIPE_BROKEN;
    next += io.Information;
    size -= (ULONG)io.Information;
  }
  return STATUS_SUCCESS;
}

/* Reads a reply's header. A failure to read it, or a header that is not a
 * reply, is STATUS_UNSUCCESSFUL. */
static NTSTATUS ReadReply(HANDLE pipe, Korel40Reply* reply) {
  if (!NT_SUCCESS(ReadAll(pipe, reply, sizeof *reply)) ||
      reply->magic != KOREL40_REPLY_MAGIC)
    return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

static NTSTATUS ConnectToServer(HANDLE* pipe) {
  UNICODE_STRING name;
  OBJECT_ATTRIBUTES attributes;
  NTSTATUS status = STATUS_PIPE_NOT_AVAILABLE;
  int tries;
  RtlInitUnicodeString(&name, L"\\??\\pipe\\Korel40-0");
  InitializeObjectAttributes(&attributes, &name,
                             OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                             NULL);
  for (tries = 0; tries < KOREL40_CONNECT_TRIES; ++tries) {
    IO_STATUS_BLOCK io;
    LARGE_INTEGER pause;
    status = ZwCreateFile(
        pipe, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io,
        NULL, 0, 0, FILE_OPEN,
        FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0);
    /* All of the server's pipe instances taken: it makes the next one as
     * soon as it has taken a connection. */
    if (status != STATUS_PIPE_NOT_AVAILABLE && status != STATUS_PIPE_BUSY &&
        status != STATUS_INSTANCE_NOT_AVAILABLE)
      break;
    pause.QuadPart = KOREL40_CONNECT_PAUSE_100NS;
    KeDelayExecutionThread(KernelMode, FALSE, &pause);
  }
  return status;
}

static NTSTATUS NTAPI Korel40Create(DEVICE_OBJECT* device, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  Korel40Handle* handle;
  Korel40Reply reply;
  NTSTATUS status;
  (void)device;

  handle = (Korel40Handle*)ExAllocatePoolWithTag(
      NonPagedPool, sizeof *handle, KOREL40_POOL_TAG);
  if (handle == NULL) return Complete(irp, STATUS_NO_MEMORY, 0);
  KeInitializeMutex(&handle->lock, 0);
  handle->broken = FALSE;
  status = ConnectToServer(&handle->pipe);
  if (NT_SUCCESS(status)) {
    /* The server has opened the card, or says why it could not. */
    status = ReadReply(handle->pipe, &reply);
    if (NT_SUCCESS(status)) status = (NTSTATUS)reply.status;
    if (!NT_SUCCESS(status)) ZwClose(handle->pipe);
  }
  if (!NT_SUCCESS(status)) handle->pipe = NULL;
  handle->openStatus = status;
  /* Kept on a failed open too: Wine closes the file object afterwards. */
  stack->FileObject->FsContext = handle;
  return Complete(irp, status, 0);
}

static NTSTATUS NTAPI Korel40Close(DEVICE_OBJECT* device, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  Korel40Handle* handle = (Korel40Handle*)stack->FileObject->FsContext;
  (void)device;
  if (handle != NULL) {
    /* The server closes the card when the connection ends. */
    if (handle->pipe != NULL) ZwClose(handle->pipe);
    ExFreePoolWithTag(handle, KOREL40_POOL_TAG);
    stack->FileObject->FsContext = NULL;
  }
  return Complete(irp, STATUS_SUCCESS, 0);
}

/* One call relayed: the request and its input out, the reply and its output
 * (into `output`, of `outputSize` bytes) back. Sets `*returned` to the
 * output bytes. Any failure of the connection is STATUS_UNSUCCESSFUL and
 * leaves the handle broken. */
static NTSTATUS Relay(Korel40Handle* handle, const Korel40Request* request,
                      const void* input, void* output, ULONG outputSize,
                      ULONG* returned) {
  Korel40Reply reply;
  *returned = 0;
  if (handle->broken) return STATUS_UNSUCCESSFUL;
  handle->broken = TRUE;
  if (!NT_SUCCESS(WriteAll(handle->pipe, request, sizeof *request)) ||
      !NT_SUCCESS(WriteAll(handle->pipe, input, request->inputSize)) ||
      !NT_SUCCESS(ReadReply(handle->pipe, &reply)) ||
      reply.outputSize > outputSize ||
      !NT_SUCCESS(ReadAll(handle->pipe, output, reply.outputSize)))
    return STATUS_UNSUCCESSFUL;
  handle->broken = FALSE;
  *returned = reply.outputSize;
  return (NTSTATUS)reply.status;
}

static NTSTATUS NTAPI Korel40Control(DEVICE_OBJECT* device, IRP* irp) {
  IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
  Korel40Handle* handle = (Korel40Handle*)stack->FileObject->FsContext;
  ULONG code = stack->Parameters.DeviceIoControl.IoControlCode;
  ULONG inputSize = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outputSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
  const void* input = irp->AssociatedIrp.SystemBuffer;
  void* output = irp->AssociatedIrp.SystemBuffer;
  Korel40Request request;
  ULONG returned = 0;
  NTSTATUS status;
  (void)device;

  if (handle == NULL) return Complete(irp, STATUS_INVALID_HANDLE, 0);
  if (!NT_SUCCESS(handle->openStatus))
    return Complete(irp, handle->openStatus, 0);
  /* The card's six calls are METHOD_BUFFERED: input and output share the
   * system buffer. Another method's output is not where the server could
   * write it, and the card answers any other code without output. */
  if ((code & 3) != METHOD_BUFFERED) {
    if ((code & 3) == METHOD_NEITHER)
      input = stack->Parameters.DeviceIoControl.Type3InputBuffer;
    output = NULL;
    outputSize = 0;
  }
  if (inputSize > KOREL40_MAX_BUFFER)
    return Complete(irp, STATUS_INVALID_PARAMETER, 0);
  if (input == NULL) inputSize = 0;
  if (output == NULL) outputSize = 0;
  if (outputSize > KOREL40_MAX_BUFFER) outputSize = KOREL40_MAX_BUFFER;

  request.magic = KOREL40_REQUEST_MAGIC;
  request.callerProcess = (uint32_t)(ULONG_PTR)PsGetCurrentProcessId();
  request.code = code;
  request.inputSize = inputSize;
  request.outputSize = outputSize;
  KeWaitForSingleObject(&handle->lock, Executive, KernelMode, FALSE, NULL);
  status = Relay(handle, &request, input, output, outputSize, &returned);
  KeReleaseMutex(&handle->lock, FALSE);
  return Complete(irp, status, NT_SUCCESS(status) ? returned : 0);
}

static void NTAPI Korel40Unload(DRIVER_OBJECT* driver) {
  UNICODE_STRING link;
  RtlInitUnicodeString(&link, L"\\DosDevices\\Korel40-0");
  IoDeleteSymbolicLink(&link);
  if (driver->DeviceObject != NULL) IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registry) {
  UNICODE_STRING name;
  UNICODE_STRING link;
  DEVICE_OBJECT* device = NULL;
  NTSTATUS status;
  (void)registry;

  RtlInitUnicodeString(&name, L"\\Device\\Korel40-0");
  RtlInitUnicodeString(&link, L"\\DosDevices\\Korel40-0");
  /* Not an exclusive device: the server's lock on the card's image refuses
   * a second open, with the sharing violation the card gives anywhere. */
  status = IoCreateDevice(driver, 0, &name, 0x9C40, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) return status;
  status = IoCreateSymbolicLink(&link, &name);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  driver->MajorFunction[IRP_MJ_CREATE] = Korel40Create;
  driver->MajorFunction[IRP_MJ_CLOSE] = Korel40Close;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Korel40Control;
  driver->DriverUnload = Korel40Unload;
  return STATUS_SUCCESS;
}
