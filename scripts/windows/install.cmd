@echo off
rem SPDX-License-Identifier: MIT
rem Installs quarvel into a Firebird installation on Windows, from the
rem unpacked quarvel zip of the server's bitness (x64 for a 64-bit server,
rem x86 for a 32-bit one, whatever the Windows):
rem
rem   install.cmd [FIREBIRD_FOLDER]
rem
rem FIREBIRD_FOLDER (default: the folder this file is in, for a zip
rem unpacked into the Firebird folder itself) is where firebird.conf is.
rem Copies UDF\quarvel.dll, plugins\udr\quarvel_udr.dll, sql\ and
rem doc\quarvel\ there, and allows the UDF folder for legacy functions in
rem firebird.conf (UdfAccess = Restrict UDF) unless it already has an
rem active UdfAccess line, which it then shows. Restart the server after
rem it; then declare the functions in each database (the last lines say how).
setlocal EnableExtensions
set "here=%~dp0"
set "fb=%~1"
if "%fb%"=="" set "fb=%here%"
if not "%fb:~-1%"=="\" set "fb=%fb%\"
if not exist "%fb%firebird.conf" (
  echo install.cmd: "%fb%" is no Firebird folder: it has no firebird.conf 1>&2
  exit /b 2
)
if not exist "%here%UDF\quarvel.dll" (
  echo install.cmd: "%here%UDF\quarvel.dll" is missing: run the install.cmd of the unpacked zip 1>&2
  exit /b 2
)

if /i "%fb%"=="%here%" goto :configure
rem One step a line, each checked by its errorlevel.
if not exist "%fb%UDF" mkdir "%fb%UDF"
copy /y "%here%UDF\quarvel.dll" "%fb%UDF\" > nul
if errorlevel 1 goto :failed
if not exist "%here%plugins\udr\quarvel_udr.dll" goto :sql
if not exist "%fb%plugins\udr" mkdir "%fb%plugins\udr"
copy /y "%here%plugins\udr\quarvel_udr.dll" "%fb%plugins\udr\" > nul
if errorlevel 1 goto :failed
:sql
xcopy /y /i /q /s "%here%sql" "%fb%sql" > nul
if errorlevel 1 goto :failed
xcopy /y /i /q /s "%here%doc\quarvel" "%fb%doc\quarvel" > nul
if errorlevel 1 goto :failed
echo copied UDF\quarvel.dll, plugins\udr\quarvel_udr.dll, sql\ and doc\quarvel\ into %fb%

:configure
rem The active UdfAccess line, if any (lines starting with # are comments;
rem the space must end the delimiters, and Wine's cmd takes no tab there).
set "udf="
for /f "usebackq eol=# tokens=1,* delims== " %%a in ("%fb%firebird.conf") do (
  if /i "%%a"=="UdfAccess" set "udf=%%b"
)
rem No parenthesized blocks from here: a folder such as
rem "C:\Program Files (x86)\Firebird\Firebird_3_0" would end one early.
if not defined udf goto :allow
echo firebird.conf already has UdfAccess = %udf%
echo   quarvel.dll loads only where that allows %fb%UDF, for example UdfAccess = Restrict UDF
goto :declare
:allow
>> "%fb%firebird.conf" echo.
>> "%fb%firebird.conf" echo # Legacy external functions from the UDF folder ^(quarvel install.cmd^)
>> "%fb%firebird.conf" echo UdfAccess = Restrict UDF
echo firebird.conf: UdfAccess = Restrict UDF added

:declare
echo.
echo Restart the Firebird server, then declare the functions in a database:
echo   UDR ^(Firebird 3.0 on^):  isql -user SYSDBA DATABASE -i "%fb%sql\quarvel-udr.sql"
echo   legacy:                isql -user SYSDBA DATABASE -i "%fb%sql\quarvel-udf.sql"
echo   from legacy to UDR:    isql -user SYSDBA DATABASE -i "%fb%sql\quarvel-convert.sql"
exit /b 0

:failed
echo install.cmd: copying into %fb% failed ^(run it as an administrator?^) 1>&2
exit /b 1
