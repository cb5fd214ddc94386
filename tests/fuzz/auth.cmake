kx_fuzz(auth LIBS kx_support)
