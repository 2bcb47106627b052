/*
 * Hands the host a table of the .C entry points when the library is loaded, tying each name to its
 * function, argument count and argument types, and turns off lookup of symbols outside the table.
 */
#include <R.h>
#include <R_ext/Rdynload.h>
#include <Rinternals.h>

#include "korvane.h"

static R_NativePrimitiveArgType Cpolleg2_t[] = {REALSXP, INTSXP, INTSXP,
                                                INTSXP, REALSXP};
static R_NativePrimitiveArgType TCpolleg2_t[] = {
    REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, REALSXP};
static R_NativePrimitiveArgType boucleregpls_t[] = {
    INTSXP,  INTSXP,  REALSXP, REALSXP, REALSXP, REALSXP, REALSXP,
    REALSXP, REALSXP, REALSXP, REALSXP, REALSXP, REALSXP};
static R_NativePrimitiveArgType calcHii_t[] = {INTSXP,  INTSXP,  INTSXP,
                                               REALSXP, REALSXP, REALSXP};

// Each count must equal the length of its type array; the row of NULLs ends the table.
static const R_CMethodDef c_methods[] = {
    {"Cpolleg2", (DL_FUNC)&Cpolleg2, 5, Cpolleg2_t},
    {"TCpolleg2", (DL_FUNC)&TCpolleg2, 7, TCpolleg2_t},
    {"boucleregpls", (DL_FUNC)&boucleregpls, 13, boucleregpls_t},
    {"calcHii", (DL_FUNC)&calcHii, 6, calcHii_t},
    {NULL, NULL, 0, NULL}};

extern "C" void R_init_korvane(DllInfo *info) {
  R_registerRoutines(info, c_methods, NULL, NULL, NULL);
  R_useDynamicSymbols(info, FALSE);
}
