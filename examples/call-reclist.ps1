# Calls reclist the way a calling application should, and confirms the
# change by reading the list file after the run has ended.
#
#   .\call-reclist.ps1 RECLIST.EXE LISTFILE ADD|DEL LABEL KEY
#
# adds (or deletes) the record LABEL, KEY from 24 December 2026 19:00 to
# 21:30. Works in Windows PowerShell 5.1 and PowerShell 7.
param([string]$Reclist, [string]$ListFile, [string]$Command, [string]$Label, [string]$Key)

# Each argument in plain double quotes, nothing escaped, joined into one
# string: Start-Process passes one string as it stands. (PowerShell's own
# quoting of native arguments escapes backslashes before a quote, which
# reclist would keep.) An empty text, or one with a double quote, cannot be
# passed at all.
function Join-ReclistArguments([string[]]$Arguments) {
    foreach ($argument in $Arguments) {
        if ($argument -eq '' -or $argument.Contains('"')) {
            throw 'reclist cannot take an empty argument or a "'
        }
    }
    ($Arguments | ForEach-Object { '"' + $_ + '"' }) -join ' '
}

# The user's own short date and long time format: the form reclist reads
# under the same account's settings.
function Format-ReclistDate([datetime]$When) {
    $When.ToString('d') + ' ' + $When.ToString('T')
}

$start = Get-Date -Year 2026 -Month 12 -Day 24 -Hour 19 -Minute 0 -Second 0
$end = Get-Date -Year 2026 -Month 12 -Day 24 -Hour 21 -Minute 30 -Second 0
$arguments = Join-ReclistArguments @($ListFile, $Command, $Label, $Key,
    (Format-ReclistDate $start), (Format-ReclistDate $end))
"arguments: $arguments"
# -Wait: reclist shows no window unless something fails; then its message
# box waits for the user, and the run ends when the box is closed.
Start-Process -FilePath $Reclist -ArgumentList $arguments -Wait

# The exit status is always 0: the list file itself tells what happened.
$separator = (Get-Culture).DateTimeFormat.TimeSeparator
$written = "dd'.'MM'.'yyyy HH'$separator'mm'$separator'ss"
$tail = '","' + $Key + '","' + $start.ToString($written) + '","' + $end.ToString($written) + '"'
$ansi = [Text.Encoding]::GetEncoding((Get-Culture).TextInfo.ANSICodePage)
$holds = [bool]([IO.File]::ReadAllLines($ListFile, $ansi) | Where-Object { $_.EndsWith($tail) })
if ($Command -eq 'DEL') { $holds = -not $holds }
if ($holds) { 'done' } else { 'not done: the list file does not show the change'; exit 1 }
