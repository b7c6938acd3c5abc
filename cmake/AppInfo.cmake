# The program's title, version and the addresses its link labels open, shared by both wizard
# windows (steps/AppInfo.h reads them); the home page is also the package's, the AppStream
# metadata's and the Windows installer's.
set(VELMORA_HOME_URL "https://velmora.example.org/" CACHE STRING
    "Web address the home-page link opens")
set(VELMORA_HOME_TEXT "velmora.example.org" CACHE STRING
    "Text of the home-page link")
set(VELMORA_ARTWORK_URL "https://velmora.example.org/artwork/" CACHE STRING
    "Web address the artwork credit opens")
set(VELMORA_ARTWORK_CREDIT "Art by Velmora" CACHE STRING
    "Credit line for the wizard's artwork")
# The publisher named by the Windows programs' version information and by the installer's entry
# in Installed apps.
set(VELMORA_PUBLISHER "Velmora" CACHE STRING
    "Publisher of the Windows programs and installer")

# steps/AppInfo.h is plain C++: both windows include it.
add_library(velmora_app_info INTERFACE)
target_include_directories(velmora_app_info INTERFACE ${PROJECT_SOURCE_DIR}/steps)
target_compile_definitions(velmora_app_info INTERFACE
  VELMORA_APP_TITLE="Velmora v${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}"
  VELMORA_WINDOW_CAPTION="File Velmora v${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}"
  VELMORA_VERSION_TEXT="${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0"
  VELMORA_HOME_URL="${VELMORA_HOME_URL}"
  VELMORA_HOME_TEXT="${VELMORA_HOME_TEXT}"
  VELMORA_ARTWORK_URL="${VELMORA_ARTWORK_URL}"
  VELMORA_ARTWORK_CREDIT="${VELMORA_ARTWORK_CREDIT}"
)
