kx_fuzz(errordict LIBS kx_support)
