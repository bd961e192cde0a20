# dreml_generate_messages(target proto_dir name...)
# Compiles the connected-device message schemas (package
# "dreml.types.protobuf", full runtime) into the target. The generated code
# is moved from the global namespace dreml into devicefw::dreml: the C
# library declares a global function dreml (math.h) that a namespace of that
# name cannot sit beside. The schema's names, and so the registered
# descriptors and the wire, stay as they are.
function(dreml_generate_messages target proto_dir)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/messages)
  file(MAKE_DIRECTORY ${out})
  set(protos)
  set(generated)
  foreach(name ${ARGN})
    list(APPEND protos ${proto_dir}/${name}.proto)
    list(APPEND generated ${out}/${name}.pb.cc ${out}/${name}.pb.h)
  endforeach()
  add_custom_command(OUTPUT ${generated}
    COMMAND protobuf::protoc --proto_path=${proto_dir} --cpp_out=${out} ${protos}
    COMMAND sed -i -e "s|^namespace dreml {$|namespace devicefw {\\nnamespace dreml {|"
                   -e "s|^}  // namespace dreml$|}  // namespace dreml\\n}  // namespace devicefw|"
                   -e "s|::dreml::|::devicefw::dreml::|g" ${generated}
    DEPENDS ${protos}
    COMMENT "Connected-device messages of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
  # The generated classes are part of the library's interface (newProtobuf
  # hands them out): their symbols are exported.
  set_source_files_properties(${generated} PROPERTIES COMPILE_OPTIONS "-fvisibility=default")
  target_include_directories(${target} PUBLIC ${out})
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
endfunction()
