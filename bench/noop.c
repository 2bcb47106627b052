/* Routines that do nothing, with the argument lists of TCpolleg2 and
   boucleregpls: a .C call to them costs only the host's argument checks
   and copies. */
void noop_design(double *x, int *structure, int *nmono, int *nobs,
                 int *nvar, int *work, double *design) {
  (void)x, (void)structure, (void)nmono, (void)nobs, (void)nvar, (void)work,
      (void)design;
}

void noop_component(int *nobs, int *npred, double *X, double *y, double *w,
                    double *wold, double *c, double *u, double *t,
                    double *p, double *dw, double *uscale, double *rss) {
  (void)nobs, (void)npred, (void)X, (void)y, (void)w, (void)wold, (void)c,
      (void)u, (void)t, (void)p, (void)dw, (void)uscale, (void)rss;
}
