function MessageBox(hWnd: Integer; Text, Caption: PChar; uType: Integer): Integer; external 'MessageBoxA@user32.dll stdcall';
begin
end.
