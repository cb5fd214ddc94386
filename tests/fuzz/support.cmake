kx_fuzz(support LIBS kx_support)
