/* The ids of kestrun's resources, read both by the resource compiler
   (kestrun.rc) and by the C++ code (kestrun.cpp): #define's only,
   which is all a resource script understands. */
#ifndef KESTRUN_APP_KESTRUN_RESOURCE_IDS_H_
#define KESTRUN_APP_KESTRUN_RESOURCE_IDS_H_

#define IDD_KESTRUN_DIALOG 102
#define IDC_PROGRESS1 1000

#endif /* KESTRUN_APP_KESTRUN_RESOURCE_IDS_H_ */
