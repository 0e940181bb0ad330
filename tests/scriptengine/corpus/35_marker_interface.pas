var
  m: IMarker;
begin
  m := nil;
  m.NoSuchOperation;
end.
