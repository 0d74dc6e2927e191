; The Windows installer of 理迅: a per-user installation without administrator
; rights into %LOCALAPPDATA%\Programs\理迅, a Start-menu entry, and an uninstaller
; registered for the current user. Built by scripts/build-installer.sh:
;   makensis -DVERSION=1.4.5 -DEXE=…\vetrio.exe -DICON=…\icon.ico -DOUTFILE=…\vetrio-setup-1.4.5.exe installer.nsi
;
; Command line: /S installs silently; /D=FOLDER (last) picks the folder.
; The uninstaller keeps the user's data (%LOCALAPPDATA%\com.vetrio.desktop: the
; session, settings and the web view's cache) unless its checkbox is ticked or
; it is given /PURGE.

Unicode true
Target amd64-unicode  ; the program is x64 only
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!ifndef VERSION | EXE | ICON | OUTFILE
  !error "define VERSION, EXE, ICON and OUTFILE (see scripts/build-installer.sh)"
!endif

!define APP_NAME "理迅"
!define APP_ID "com.vetrio.desktop"
!define PUBLISHER "vetrio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
; The data folder the program keeps under %LOCALAPPDATA% (its web view profile).
!define DATA_FOLDER "${APP_ID}"
; The Evergreen WebView2 runtime's client key; "pv" holds its version.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
; The class of the program's main window, found to tell whether it runs.
!define MAIN_WINDOW_CLASS "vetrio.main"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\vetrio.exe"
!define MUI_FINISHPAGE_RUN_TEXT "启动 ${APP_NAME}"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${APP_NAME} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${PUBLISHER}"

; ---- WebView2 runtime --------------------------------------------------------------
; Sets $webview2_found to 1 when the Evergreen runtime is installed for the
; machine or for this user, else 0. A "pv" that is missing, empty or 0.0.0.0
; means not installed (the runtime leaves 0.0.0.0 behind when it is removed).
Var webview2_found

!macro WEBVIEW2_CHECK_KEY ROOT KEY
  ClearErrors
  ReadRegStr $R0 ${ROOT} "${KEY}" "pv"
  ${IfNot} ${Errors}
  ${AndIf} $R0 != ""
  ${AndIf} $R0 != "0.0.0.0"
    StrCpy $webview2_found 1
  ${EndIf}
!macroend

Function FindWebView2
  Push $R0
  StrCpy $webview2_found 0
  ; Per machine (under WOW6432Node on 64-bit Windows), then per user.
  SetRegView 64
  !insertmacro WEBVIEW2_CHECK_KEY HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}"
  !insertmacro WEBVIEW2_CHECK_KEY HKLM "SOFTWARE\${WEBVIEW2_CLIENT}"
  !insertmacro WEBVIEW2_CHECK_KEY HKCU "Software\${WEBVIEW2_CLIENT}"
  SetRegView 32
  !insertmacro WEBVIEW2_CHECK_KEY HKLM "SOFTWARE\${WEBVIEW2_CLIENT}"
  SetRegView 64
  Pop $R0
FunctionEnd

; Without the runtime the program cannot open its window. The user is told so
; and may open the download page and go on, or stop. A silent installation
; goes on: the program explains the same at its first start.
Function .onInit
  Call FindWebView2
  ${If} $webview2_found == 0
    ${IfNot} ${Silent}
      MessageBox MB_OKCANCEL|MB_ICONEXCLAMATION \
        "未检测到 Microsoft Edge WebView2 运行时。理迅需要它才能显示窗口。$\n$\n\
点“确定”打开下载页面，并继续安装；装好运行时后即可启动理迅。$\n点“取消”退出安装。$\n$\n\
下载地址：${WEBVIEW2_URL}" IDOK open_download_page
      Abort
      open_download_page:
      ExecShell "open" "${WEBVIEW2_URL}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Files in use cannot be replaced: the program must not be running.
!macro REQUIRE_CLOSED WHAT
  retry_${WHAT}:
  FindWindow $0 "${MAIN_WINDOW_CLASS}"
  ${If} $0 <> 0
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "理迅正在运行。请先关闭它的窗口，再点“重试”。" \
      /SD IDCANCEL IDRETRY retry_${WHAT}
    Abort
  ${EndIf}
!macroend

Section "-Program"
  !insertmacro REQUIRE_CLOSED install
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=vetrio.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\vetrio.exe" "" "$INSTDIR\vetrio.exe" 0 \
    SW_SHOWNORMAL "" "一句话记下待办"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\vetrio.exe$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call FindWebView2
  ${If} $webview2_found == 0
    DetailPrint "未检测到 WebView2 运行时，请从 ${WEBVIEW2_URL} 安装。"
  ${EndIf}
SectionEnd

; ---- Uninstaller --------------------------------------------------------------------
Section "-un.Program"
  !insertmacro REQUIRE_CLOSED uninstall
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\vetrio.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; 开机时启动 would start a program that is gone.
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${APP_ID}"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run" "${APP_ID}"
  ; The name and icon the client registers for its reminders' toasts.
  DeleteRegKey HKCU "Software\Classes\AppUserModelId\${APP_ID}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.同时删除我的数据（登录状态、设置和网页缓存）" SEC_PURGE
  RMDir /r "$LOCALAPPDATA\${DATA_FOLDER}"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/PURGE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SEC_PURGE}
  ${EndIf}
FunctionEnd
