kx_fuzz(ident LIBS kx_policy kx_support)
