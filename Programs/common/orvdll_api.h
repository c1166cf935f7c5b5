#ifndef ORV_ORVDLL_API_H
#define ORV_ORVDLL_API_H

// What ORVDLL offers to programs; everything else stays inside the library.
#define ORVDLL_API __attribute__((visibility("default")))

#endif
