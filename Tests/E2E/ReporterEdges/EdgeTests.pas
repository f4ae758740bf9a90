unit EdgeTests;

{$H+}

interface

uses
  SysUtils, fpcunit, testregistry, testdecorator;

type
  TMessageTests = class(TTestCase)
  published
    procedure TestOddBytes;
  end;

  TDatabaseTests = class(TTestCase)
  published
    procedure TestQuery;
    procedure TestUpdate;
  end;

  { Fails before any test of TDatabaseTests runs. }
  TDatabaseSetup = class(TTestSetup)
  protected
    procedure OneTimeSetup; override;
    procedure OneTimeTearDown; override;
  end;

implementation

procedure TMessageTests.TestOddBytes;
begin
  { A tab, quote, backslash and bell; a Latin-1 byte that is no UTF-8; and a valid UTF-8 letter. }
  Fail('tab'#9'quote"backslash\bell'#7'latin1 '#$E9' utf8 '#$C3#$A9);
end;

procedure TDatabaseTests.TestQuery;
begin
  AssertTrue(True);
end;

procedure TDatabaseTests.TestUpdate;
begin
  AssertTrue(True);
end;

procedure TDatabaseSetup.OneTimeSetup;
begin
  raise EInOutError.Create('the database is not reachable');
end;

procedure TDatabaseSetup.OneTimeTearDown;
begin
end;

initialization
  RegisterTest(TMessageTests);
  RegisterTestDecorator(TDatabaseSetup, TDatabaseTests);
end.
