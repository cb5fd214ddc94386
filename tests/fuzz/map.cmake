kx_fuzz(map LIBS kx_map kx_support)
