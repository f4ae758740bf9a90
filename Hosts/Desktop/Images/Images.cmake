# The plug-in's pictures, one SVG file of this directory per name (Hosts/Common/PictureNames.h maps the roles that
# share a drawing). The desktop host compiles them in; the Lazarus package loads them drawn as PNG files.
set(QUORVEX_PICTURES
  Clear CollapseAll DebugTestAtCursor Error ExpandAll Explorer Failed Filter GroupBy GroupByType Passed QuorvexLogo
  RunAfterSave RunAll RunContinuously RunSelected SelectAll SelectInvert SelectNone ShowProgress Skipped Terminate
  Warning Progress1 Progress2 Progress3 Progress4 Progress5 Progress6 Progress7 Progress8 Progress9 Progress10
  Progress11 Progress12)
