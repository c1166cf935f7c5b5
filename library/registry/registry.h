/* Driver and function registry: named functions, named resource values and open drivers, found by name. */
#ifndef SELK_REGISTRY_H
#define SELK_REGISTRY_H

#include "selk_api.h"

/* Registry result codes. */
#define NIV_OK 0
#define NIV_NULLARGUMENT 1   /* a name, function, resource value or out-pointer is null */
#define NIV_NOTINITIALISED 2 /* NIVINIT not called, or it could not allocate its lists */
#define NIV_CANNOTOPEN 3     /* the driver file cannot be opened */
#define NIV_BADFILE 4        /* not a valid driver file, cannot be read, or cannot run on this host */
#define NIV_DRIVERERROR 5    /* the driver's entry reported an error when opened */
#define NIV_NOHANDLE 6       /* no open driver has this handle */
#define NIV_EXISTS 7         /* the name is already registered in that list */
#define NIV_IDINUSE 8        /* an open driver already has this driver id */
#define NIV_NOFUNCTION 9     /* no function of this name */
#define NIV_NORESOURCE 10    /* no resource of this name */
#define NIV_CLOSEERROR 11    /* the driver's entry reported an error when closed (it is forgotten anyway) */
#define NIV_NOMEMORY 12      /* out of memory */

/* A registered function, stored without its type; the caller casts it back to the type it knows. */
typedef void (*NivFunction)(void);

/* The look-up function a driver is handed when it is opened (NIVACCESSFUNCTION). */
typedef int32_t (*NivAccessFunction)(const char* name, NivFunction* out);

/* Driver entry commands. */
#define NIV_DRIVER_OPEN 1
#define NIV_DRIVER_CLOSE 2

/* A driver's entry. Open (command 1): access is NIVACCESSFUNCTION, reserved 0; the result's low 16 bits are
   the driver's error (0 = opened), its high 16 bits the driver id (0 = none). Close (command 2): access is
   null, reserved 0; 0 = closed without error. */
typedef uint32_t (*NivDriverEntry)(int32_t command, NivAccessFunction access, int32_t reserved);

SELK_BEGIN_DECLS

SELK_API int32_t NIVINIT(void);
SELK_API int32_t NIVREGISTERFUNCTION(const char* name, NivFunction function);
SELK_API int32_t NIVACCESSFUNCTION(const char* name, NivFunction* out);
SELK_API int32_t NIVOPENSTATICDRIVER(NivDriverEntry entry, uint32_t* handle);
SELK_API int32_t NIVUNLOADDRIVER(uint32_t handle);

SELK_END_DECLS

#endif
