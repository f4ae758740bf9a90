unit U;
{$IF 11111111111111111111 div 2 = 0}{$ENDIF}
{$IF -9223372036854775808 div -1 = 1}{$ENDIF}
{$IF (0-9223372036854775807-1) mod -1 = 0}{$ENDIF}
{$IF -5 shl 3 < 0}{$ENDIF}
{$IF 1e400 shr 2 > 0}{$ENDIF}
interface
implementation
end.
