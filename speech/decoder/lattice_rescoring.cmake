# Second-pass lattice rescoring: the rescorers, their model selectors, the
# factory that builds them from the rescorer configurations and the result
# chain's rescoring stage, part of libravix.
target_sources(ravix PRIVATE
  ${RAVIX_DIR}/decoder/compact_lattice_lm_rescorer.cpp
  ${RAVIX_DIR}/decoder/compact_lattice_lm_rescorer_factory.cpp
  ${RAVIX_DIR}/decoder/compact_lattice_lm_rescorer_processor.cpp)
