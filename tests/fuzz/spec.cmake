kx_fuzz(spec LIBS kx_spec kx_support)
