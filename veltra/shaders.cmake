# The shader library's embedded modules (docs/shaders.md). Sources are in
# veltra/shaders; n64_pixels.hlsli holds the pixel codes they share.
set(VELTRA_SHADER_MODULES
  # name                         source                               stage
  BicubicScalingCS               bicubic_scaling.hlsl                 compute
  BoxFilterCS                    box_filter.hlsl                      compute
  IdleCS                         idle.hlsl                            compute
  FbChangesClearCS               fb_changes_clear.hlsl                compute
  FbReadAnyChangesCS             fb_read_any_changes.hlsl             compute
  FbReadAnyFullCS                fb_read_any_full.hlsl                compute
  FbReinterpretCS                fb_reinterpret.hlsl                  compute
  FbWriteColorCS                 fb_write_color.hlsl                  compute
  FbWriteDepthCS                 fb_write_depth.hlsl                  compute
  FbWriteDepthCSMS               fb_write_depth_ms.hlsl               compute
  GaussianFilterRGB3x3CS         gaussian_filter_rgb3x3.hlsl          compute
  HistogramAverageCS             histogram_average.hlsl               compute
  HistogramClearCS               histogram_clear.hlsl                 compute
  HistogramSetCS                 histogram_set.hlsl                   compute
  LuminanceHistogramCS           luminance_histogram.hlsl             compute
  RSPModifyCS                    rsp_modify.hlsl                      compute
  RSPProcessCS                   rsp_process.hlsl                     compute
  RSPSmoothNormalCS              rsp_smooth_normal.hlsl               compute
  RSPWorldCS                     rsp_world.hlsl                       compute
  RSPVertexTestZCS               rsp_vertex_test_z.hlsl               compute
  RSPVertexTestZCSMS             rsp_vertex_test_z_ms.hlsl            compute
  TextureDecodeCS                texture_decode.hlsl                  compute
  FullScreenVS                   full_screen.hlsl                     vertex
  ComposePS                      compose.hlsl                         fragment
  TextureCopyPS                  texture_copy.hlsl                    fragment
  VideoInterfacePSRegular        video_interface_regular.hlsl         fragment
  VideoInterfacePSPixel          video_interface_pixel.hlsl           fragment
  FbChangesDrawColorPS           fb_changes_draw.hlsl                 fragment
  FbChangesDrawDepthPS           fb_changes_draw_depth.hlsl           fragment
  RtCopyDepthToColorPS           rt_copy_depth_to_color.hlsl          fragment
  RtCopyDepthToColor2XPS         rt_copy_depth_to_color_2x.hlsl       fragment
  RtCopyDepthToColor4XPS         rt_copy_depth_to_color_4x.hlsl       fragment
  RtCopyDepthToColor8XPS         rt_copy_depth_to_color_8x.hlsl       fragment
  RtCopyColorToDepthPS           rt_copy_color_to_depth.hlsl          fragment
  RtCopyColorToDepth2XPS         rt_copy_color_to_depth_2x.hlsl       fragment
  RtCopyColorToDepth4XPS         rt_copy_color_to_depth_4x.hlsl       fragment
  RtCopyColorToDepth8XPS         rt_copy_color_to_depth_8x.hlsl       fragment
  TextureResolveSamples2XPS      texture_resolve_2x.hlsl              fragment
  TextureResolveSamples4XPS      texture_resolve_4x.hlsl              fragment
  TextureResolveSamples8XPS      texture_resolve_8x.hlsl              fragment
  PostProcessPS                  post_process.hlsl                    fragment
  DebugPS                        debug.hlsl                           fragment
)
set(VELTRA_SHADER_SPIRV "")
while(VELTRA_SHADER_MODULES)
  list(POP_FRONT VELTRA_SHADER_MODULES name source stage)
  drimzel_add_shader(veltra ${name} ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${source} ${stage})
  list(APPEND VELTRA_SHADER_SPIRV ${CMAKE_CURRENT_BINARY_DIR}/shaders/${name}.spv)
endwhile()
# The raster modules, all from raster.hlsli, go through tivra.
set(VELTRA_RASTER_MODULES
  # name                             source                                     stage
  RasterVSSpecConstant               raster_vs_spec_constant.hlsl               vertex
  RasterVSSpecConstantFlat           raster_vs_spec_constant_flat.hlsl          vertex
  RasterPSSpecConstant               raster_ps_spec_constant.hlsl               fragment
  RasterPSSpecConstantMS             raster_ps_spec_constant_ms.hlsl            fragment
  RasterPSSpecConstantFlat           raster_ps_spec_constant_flat.hlsl          fragment
  RasterPSSpecConstantFlatMS         raster_ps_spec_constant_flat_ms.hlsl       fragment
  RasterVSDynamic                    raster_vs_dynamic.hlsl                     vertex
  RasterPSDynamic                    raster_ps_dynamic.hlsl                     fragment
  RasterPSDynamicMS                  raster_ps_dynamic_ms.hlsl                  fragment
  PostBlendDitherNoiseAddPS          post_blend_dither_noise_add.hlsl           fragment
  PostBlendDitherNoiseSubPS          post_blend_dither_noise_sub.hlsl           fragment
  PostBlendDitherNoiseSubNegativePS  post_blend_dither_noise_sub_negative.hlsl  fragment
)
while(VELTRA_RASTER_MODULES)
  list(POP_FRONT VELTRA_RASTER_MODULES name source stage)
  if(name MATCHES "^RasterPS")
    set(dual DUAL_SOURCE)
  else()
    set(dual "")
  endif()
  drimzel_add_specialised_shader(veltra ${name} ${CMAKE_CURRENT_SOURCE_DIR}/shaders/${source} ${stage} ${dual})
  list(APPEND VELTRA_SHADER_SPIRV ${CMAKE_CURRENT_BINARY_DIR}/shaders/${name}.spv)
endwhile()
# The modules' stripped SPIR-V files, for the tests that reflect them.
set(VELTRA_SHADER_SPIRV ${VELTRA_SHADER_SPIRV} PARENT_SCOPE)
