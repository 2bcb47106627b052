// Routines registered with the host for .C. Every argument is a pointer to
// the first element of a host vector; matrices are column-major.
#ifndef KORVANE_H
#define KORVANE_H

extern "C" {

// Product of Legendre polynomials over the variables, per observation.
void Cpolleg2(double *x,      /* nobs x nvar */
              int *degrees,   /* nvar, each in 0..10 */
              int *nobs, int *nvar,
              double *result  /* nobs, out */);

// Design matrix of a monomial structure: one column per monomial.
void TCpolleg2(double *x,          /* nobs x nvar */
               int *structure,     /* nmono x nvar */
               int *nmono, int *nobs, int *nvar,
               int *work,          /* nvar, scratch */
               double *design      /* nobs x nmono, out */);

// One PLS component by NIPALS; deflates X and y in place.
void boucleregpls(int *nobs, int *npred,
                  double *X,       /* nobs x npred, in/out */
                  double *y,       /* nobs, in/out */
                  double *w,       /* npred, out */
                  double *wold,    /* npred, in/out */
                  double *c,       /* 1, out */
                  double *u,       /* nobs, in/out */
                  double *t,       /* nobs, out */
                  double *p,       /* npred, out */
                  double *dw,      /* npred, out */
                  double *uscale,  /* 1, in */
                  double *rss      /* 1, out */);

// Quadratic form t_i' M t_i of every observation's score vector.
void calcHii(int *stride, int *ncomp, int *nobs,
             double *T,  /* (nobs - 1) * stride + ncomp at least */
             double *M,  /* ncomp x ncomp */
             double *h   /* nobs, out */);

}  // extern "C"

#endif  // KORVANE_H
