# libvkusb's VKUSB_Transceive on the simulated bus, on a bus that answers an idle
# read at once and on one that behaves like a real bus, against the raw libusb
# exchange of the same bytes; another build of the library (today's main) may be
# measured in the same run.
if(TARGET vkusb_sim AND TARGET usbsim)
  vk_add_benchmark(bench_usb SOURCES ${CMAKE_CURRENT_LIST_DIR}/usb_bench.cpp LIBS usbsim
                   RUNTIME_DEPS vkusb_sim)
  if(TARGET bench_usb)
    target_include_directories(bench_usb PRIVATE ${PROJECT_SOURCE_DIR}/ports/usb/include)
  endif()
endif()
