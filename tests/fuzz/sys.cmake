kx_fuzz(sys LIBS kx_sys kx_support)
