begin
  Writeln(Format('%d items in %s', [3, 'playlist']));
  Writeln(Format('[%5d] [%-5d] [%.3d]', [42, 42, 7]));
  Writeln(Format('%.2f %8.3f %s', [3.14159, 2.5, 'x']));
  Writeln(Format('%x %.4X', [255, 255]));
  Writeln(Format('100%% of %s', ['it']));
  Writeln(Format('%1:s %0:s', ['world', 'hello']));
  Writeln(Format('%-8s|%8s|', ['left', 'right']));
  Writeln(Format('%n', [1234567.891]));
  // Long precisions are written whole.
  Writeln(Length(Format('%.600x', [255])), ' ', Copy(Format('%.600x', [255]), 597, 4));
  Writeln(Length(Format('%.600e', [1.5])), ' ', Copy(Format('%.600e', [1.5]), 600, 7));
  Writeln(Length(Format('%.600f', [1e20])), ' ', Copy(Format('%.600f', [1e20]), 20, 4));
  Writeln(Length(Format('%.700g', [1e-300])) > 600);
end.
