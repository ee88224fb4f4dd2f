/* Stand-in host interface: the host functions and types that kalvex's entry
 * uses, declared for our own stand-in host (standin/standin.cpp). Built
 * against a real host, the entry includes that host's mex.h instead. */
#ifndef KALVEX_STANDIN_MEX_H
#define KALVEX_STANDIN_MEX_H

#include <stddef.h>

/* On Windows the host executable exports those of win32/r11_host_functions.txt
 * and the modules import them. */
#ifndef KALVEX_HOST_API
#define KALVEX_HOST_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mxArray_tag mxArray;
typedef size_t mwSize;

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

typedef enum {
    mxUNKNOWN_CLASS = 0,
    mxCELL_CLASS,
    mxSTRUCT_CLASS,
    mxLOGICAL_CLASS,
    mxCHAR_CLASS,
    mxVOID_CLASS,
    mxDOUBLE_CLASS,
    mxSINGLE_CLASS,
    mxINT8_CLASS,
    mxUINT8_CLASS,
    mxINT16_CLASS,
    mxUINT16_CLASS,
    mxINT32_CLASS,
    mxUINT32_CLASS,
    mxINT64_CLASS,
    mxUINT64_CLASS,
    mxFUNCTION_CLASS
} mxClassID;

KALVEX_HOST_API double mxGetScalar(const mxArray* a);
KALVEX_HOST_API double* mxGetPr(const mxArray* a);
KALVEX_HOST_API mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity flag);
/* An array of ndim dimensions (trailing ones past the second dropped), for
 * kalvex_batch's partials. Not in R11's list: the R11 build does not call it. */
KALVEX_HOST_API mxArray* mxCreateNumericArray(mwSize ndim, const mwSize* dims, mxClassID cls,
                                              mxComplexity flag);
KALVEX_HOST_API void mxDestroyArray(mxArray* a);
KALVEX_HOST_API int mxIsDouble(const mxArray* a);
KALVEX_HOST_API int mxIsComplex(const mxArray* a);
KALVEX_HOST_API int mxIsSparse(const mxArray* a);
KALVEX_HOST_API size_t mxGetNumberOfElements(const mxArray* a);
KALVEX_HOST_API const char* mxGetClassName(const mxArray* a);
KALVEX_HOST_API int mxIsEmpty(const mxArray* a);
/* Raise a host error; neither returns to the caller. R11 hosts have only
 * mexErrMsgTxt, a message without an identifier. */
KALVEX_HOST_API void mexErrMsgIdAndTxt(const char* id, const char* fmt, ...);
KALVEX_HOST_API void mexErrMsgTxt(const char* message);

/* Text, structs and printing, for kalvex_version. Text is stored as 16-bit
 * characters, as a host stores it; these functions take plain ASCII. */
KALVEX_HOST_API int mxIsChar(const mxArray* a);
KALVEX_HOST_API size_t mxGetM(const mxArray* a);
KALVEX_HOST_API size_t mxGetN(const mxArray* a);
/* An array's dimensions, at least two (trailing ones past the second
 * dropped, as a host drops them); mxGetN is the product of all but the
 * first. Not in R11's list: the R11 build does not call them. */
KALVEX_HOST_API mwSize mxGetNumberOfDimensions(const mxArray* a);
KALVEX_HOST_API const mwSize* mxGetDimensions(const mxArray* a);
/* Copies the text of a char array into buf (buflen bytes, terminated);
 * nonzero when it is not a char array or does not fit. */
KALVEX_HOST_API int mxGetString(const mxArray* a, char* buf, mwSize buflen);
KALVEX_HOST_API mxArray* mxCreateString(const char* text);
KALVEX_HOST_API mxArray* mxCreateDoubleScalar(double value);
KALVEX_HOST_API mxArray* mxCreateScalarDouble(double value); /* R11's name for it */
KALVEX_HOST_API mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names);
/* Stores value as field name of element i; the struct owns it from then on. */
KALVEX_HOST_API void mxSetField(mxArray* s, mwSize i, const char* name, mxArray* value);
KALVEX_HOST_API int mexPrintf(const char* fmt, ...);

/* Stand-in host only: nonzero while a stop of the current call is pending
 * (a test's stand-in for Ctrl-C); safe to call from any thread. Consuming it
 * clears it. */
KALVEX_HOST_API int standin_interrupt_pending(void);
KALVEX_HOST_API void standin_consume_interrupt(void);

/* The module's entry, called by the host. */
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

#ifdef __cplusplus
}
#endif

#endif
