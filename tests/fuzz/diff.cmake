kx_fuzz(diff LIBS kx_diff kx_sys kx_support)
